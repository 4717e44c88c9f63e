# The site's trusted keys and the demo's signed samples, for a build given
# the maker's public key (KEY): SITE/keys/ holds it and index.txt naming it,
# which the page fetches (app.js). The demo's sample images in
# SITE/samples/ are signed with a key made here for this build alone
# (MINISIGN -G in WORK), so that the demo shows a signed image as the
# site's keys make the page expect; its public key is published as
# samples/demo-key.pub, which only the demo trusts, and its secret key is
# removed before this step ends. SAMPLES: the sample files' names.
file(MAKE_DIRECTORY "${SITE}/keys")
get_filename_component(_name "${KEY}" NAME)
configure_file("${KEY}" "${SITE}/keys/${_name}" COPYONLY)
file(WRITE "${SITE}/keys/index.txt" "${_name}\n")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${MINISIGN}" -G -f -W -p "${WORK}/demo.pub" -s "${WORK}/demo.key"
  RESULT_VARIABLE _made OUTPUT_QUIET ERROR_VARIABLE _error)
if(NOT _made EQUAL 0)
  file(REMOVE_RECURSE "${WORK}")
  message(FATAL_ERROR "minisign could not make the demo's key: ${_error}")
endif()
# The comment names the signer the demo shows.
file(STRINGS "${WORK}/demo.pub" _lines)
list(GET _lines 1 _key)
file(WRITE "${SITE}/samples/demo-key.pub" "untrusted comment: Demo samples\n${_key}\n")
foreach(_sample ${SAMPLES})
  execute_process(COMMAND "${MINISIGN}" -S -s "${WORK}/demo.key" -m "${SITE}/samples/${_sample}"
    -x "${SITE}/samples/${_sample}.minisig" -t "A sample image of the demo, not firmware"
    RESULT_VARIABLE _signed OUTPUT_QUIET ERROR_VARIABLE _error)
  if(NOT _signed EQUAL 0)
    file(REMOVE_RECURSE "${WORK}")
    message(FATAL_ERROR "minisign could not sign the demo's ${_sample}: ${_error}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
