# The maker's minisign public key (see docs/signing.md), trusted by what the
# build packs: the .deb and `cmake --install`, the Windows installer and zip
# (keys\ beside the programs, scripts/package-windows.sh), the page's site
# (keys/). None by default. Its file name (without .pub) names the signer
# unless its comment does.
set(KORVEX_MAKER_KEY "" CACHE FILEPATH "The maker's minisign public key (*.pub) to carry")
set(KORVEX_MAKER_KEY_NAME "")
if(KORVEX_MAKER_KEY)
  if(NOT EXISTS ${KORVEX_MAKER_KEY} OR IS_DIRECTORY ${KORVEX_MAKER_KEY}
     OR NOT KORVEX_MAKER_KEY MATCHES "\\.pub$")
    message(FATAL_ERROR "KORVEX_MAKER_KEY=${KORVEX_MAKER_KEY}: give an existing minisign public key "
      "file whose name ends in .pub")
  endif()
  # A secret key given by mistake would be published with the package.
  file(STRINGS ${KORVEX_MAKER_KEY} _korvex_key_lines LIMIT_COUNT 3 LIMIT_INPUT 4096)
  list(LENGTH _korvex_key_lines _korvex_key_count)
  if(_korvex_key_count LESS 2)
    set(_korvex_key_body "")
  else()
    list(GET _korvex_key_lines 1 _korvex_key_body)
    string(STRIP "${_korvex_key_body}" _korvex_key_body)
  endif()
  string(LENGTH "${_korvex_key_body}" _korvex_key_length)
  if(NOT _korvex_key_body MATCHES "^RW[A-Za-z0-9+/]+$" OR NOT _korvex_key_length EQUAL 56)
    message(FATAL_ERROR "KORVEX_MAKER_KEY=${KORVEX_MAKER_KEY} is not a minisign public key (its "
      "second line is not the key's 56 characters): give the .pub that 'minisign -G' wrote, never "
      "the secret key")
  endif()
  get_filename_component(KORVEX_MAKER_KEY_NAME ${KORVEX_MAKER_KEY} NAME)
  # The name goes into the installer's script and the site's list as it is.
  if(NOT KORVEX_MAKER_KEY_NAME MATCHES "^[A-Za-z0-9][A-Za-z0-9 ._()-]*\\.pub$")
    message(FATAL_ERROR "KORVEX_MAKER_KEY=${KORVEX_MAKER_KEY}: name the file with letters, digits, "
      "spaces and . _ ( ) - only (it names the signer unless its comment does)")
  endif()
endif()
