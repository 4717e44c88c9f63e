# Writes SITE/sw.js from TEMPLATE: the site's files (FILES, a ;-list) with
# their SHA-256, which the worker checks each download against, and a
# version made of them, so that any change to the site makes a new worker.
# Written only when it changes.
set(_hashes "")
set(_names "")
foreach(name ${FILES})
  file(SHA256 "${SITE}/${name}" _hash)
  string(APPEND _hashes "${name}:${_hash}\n")
  list(APPEND _names "\"${name}\": \"${_hash}\"")
endforeach()
string(SHA256 _version "${_hashes}")
string(SUBSTRING "${_version}" 0 16 KORVEX_SITE_VERSION)
list(JOIN _names ", " KORVEX_SITE_FILES)
configure_file("${TEMPLATE}" "${SITE}/sw.js" @ONLY)
