# korvex-update-cli.exe and signed images: a key made here by the host's
# minisign, trusted from the keys folder beside a copy of the program (the
# system's folder on Windows). Run by CTest:
#   cmake -DEMULATOR=wine -DCLI=... -DMAKE_IMAGE=... -DMINISIGN=... -DWORK=dir
#         [-DSERVER=catalog_server.py] -P signed_flash_test.cmake
# Then the maker's catalog signed with the same key: over plain http to
# 127.0.0.1 through WinHTTP (with SERVER), and from a file:// folder.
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

# The catalog. Its image differs from run to run, so that a copy cached by
# an earlier run in Wine's prefix is not what this run fetches.
file(MAKE_DIRECTORY "${WORK}/site")
string(RANDOM LENGTH 4 ALPHABET 0123456789 extra)
math(EXPR s1 "60000 + ${extra}")
run(0 ${EMULATOR} "${MAKE_IMAGE}" site/fw-2.6.dat --s1 ${s1} --major 2)
run(0 "${MINISIGN}" -S -s secret/korvex.key -m site/fw-2.6.dat)
run(0 ${EMULATOR} "${WORK}/${cli_name}" catalog site --released 2026-12-01)
run(0 "${MINISIGN}" -S -s secret/korvex.key -m site/catalog.json)
set(catalog ${EMULATOR} "${WORK}/${cli_name}" --simulate --simulate-fresh --yes --log 1.txt)

# serve(certs): the catalog server started in the background (certs:
# "plain", or a folder for a CA made for the run); server_pid and port set.
function(serve certs)
  file(REMOVE "${WORK}/port")
  execute_process(COMMAND sh -c "python3 \"$0\" \"$1\" \"$2\" \"$3\" >/dev/null 2>&1 & echo $! >\"$4\""
                          "${SERVER}" "${WORK}/site" "${certs}" "${WORK}/port" "${WORK}/server.pid")
  file(READ "${WORK}/server.pid" pid)
  string(STRIP "${pid}" pid)
  # The server writes its port once it listens (a bound only for a fault).
  foreach(i RANGE 600)
    if(EXISTS "${WORK}/port")
      break()
    endif()
    execute_process(COMMAND sleep 0.1)
  endforeach()
  file(READ "${WORK}/port" p)
  string(STRIP "${p}" p)
  set(server_pid "${pid}" PARENT_SCOPE)
  set(port "${p}" PARENT_SCOPE)
endfunction()

if(SERVER)
  # Wine builds its root store from the host's authorities, so a CA made
  # here cannot be trusted without changing the host: its certificate is
  # refused.
  file(MAKE_DIRECTORY "${WORK}/certs")
  serve("${WORK}/certs")
  run(11 ${catalog} check --catalog "https://127.0.0.1:${port}/")
  expect("Cannot fetch the catalog https://127.0.0.1:${port}/catalog.json: the secure connection to 127.0.0.1:${port} failed")
  execute_process(COMMAND kill "${server_pid}")

  serve(plain)
  set(http "http://127.0.0.1:${port}")
  run(10 ${catalog} check --catalog "${http}/")
  expect("Newest for this controller: firmware V2.6 (fw-2.6.dat, released 2026-12-01): newer than the controller's v1.9.")
  run(11 ${catalog} check --catalog "${http}/missing/")
  expect("catalog.json: the server answered HTTP 404.")
  run(11 ${catalog} check --catalog "${http}/to-other-host/catalog.json")
  expect(", which is not the same host over the same scheme.")
  run(4 ${catalog} update --catalog "${http}/cut/")
  expect("fw-2.6.dat: the connection was cut after ")
  run(0 ${catalog} update --catalog "${http}/moved/")
  expect("Updated successful!")
  execute_process(COMMAND kill "${server_pid}")
endif()

set(folder "file:///Z:${WORK}/site/")
run(10 ${catalog} check --catalog "${folder}")
expect("newer than the controller's v1.9.")
file(WRITE "${WORK}/site/catalog.json" "{}")
run(11 ${catalog} check --catalog "${folder}")
expect("it is not the catalog that was signed")
