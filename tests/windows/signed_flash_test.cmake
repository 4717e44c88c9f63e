# korvex-update-cli.exe and signed images: a key made here by the host's
# minisign, trusted from the keys folder beside a copy of the program (the
# system's folder on Windows). Run by CTest:
#   cmake -DEMULATOR=wine -DCLI=... -DMAKE_IMAGE=... -DMINISIGN=... -DWORK=dir
#         -P signed_flash_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/keys" "${WORK}/secret")
file(COPY "${CLI}" DESTINATION "${WORK}")
get_filename_component(cli_name "${CLI}" NAME)
function(run expected)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code
                  OUTPUT_VARIABLE out ERROR_VARIABLE err INPUT_FILE /dev/null TIMEOUT 300)
  if(NOT code EQUAL expected)
    message(FATAL_ERROR "${ARGN}: exit ${code}, expected ${expected}\n${out}${err}")
  endif()
  set(out "${out}${err}" PARENT_SCOPE)
endfunction()
function(expect text)
  string(FIND "${out}" "${text}" at)
  if(at LESS 0)
    message(FATAL_ERROR "'${text}' not said:\n${out}")
  endif()
endfunction()

run(0 "${MINISIGN}" -G -f -W -p keys/Korvex.pub -s secret/korvex.key)
run(0 ${EMULATOR} "${MAKE_IMAGE}" fw.dat)
set(flash ${EMULATOR} "${WORK}/${cli_name}" --simulate --simulate-fresh --yes --log 1.txt)

run(0 "${MINISIGN}" -S -s secret/korvex.key -m fw.dat)
run(0 ${flash} flash fw.dat)
expect("Signed by Korvex (key ")
expect("Updated successful!")

file(APPEND "${WORK}/fw.dat" "x")
run(4 ${flash} flash fw.dat)
expect("fw.dat.minisig does not verify: the image is not the one that was signed")

file(REMOVE "${WORK}/fw.dat.minisig")
run(5 ${flash} flash fw.dat)
expect("This image is not signed by the maker")
run(4 ${flash} --require-signature flash fw.dat)
