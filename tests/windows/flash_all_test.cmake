# korvex-update-cli.exe flash --all against three emulated controllers:
# one child process per controller, and every row of the summary a
# success. Run by CTest:
#   cmake -DEMULATOR=wine -DCLI=... -DMAKE_IMAGE=... -DWORK=dir -P flash_all_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# Relative names: the same under Wine's drive mapping as on Windows.
execute_process(COMMAND ${EMULATOR} "${MAKE_IMAGE}" sample.dat
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE made OUTPUT_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "korvex-make-image failed: ${made}")
endif()
execute_process(
  COMMAND ${EMULATOR} "${CLI}" --simulate --simulate-fresh --simulate-controllers 3 --yes flash --all sample.dat
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
  TIMEOUT 300)
message("${out}${err}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "flash --all ended with ${code}, expected 0")
endif()
string(FIND "${out}" "\nDEVICE " table)
if(table LESS 0)
  message(FATAL_ERROR "no summary table")
endif()
string(SUBSTRING "${out}" ${table} -1 summary)
string(REPLACE "\r" "" summary "${summary}")
string(REGEX REPLACE "\n$" "" summary "${summary}")
string(REPLACE "\n" ";" rows "${summary}")
list(POP_FRONT rows header)
list(LENGTH rows count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "the summary has ${count} rows, expected 3")
endif()
set(paths "")
foreach(row IN LISTS rows)
  if(NOT row MATCHES "Updated successful!")
    message(FATAL_ERROR "not a success: ${row}")
  endif()
  string(REGEX MATCH "^[^ ]+" path "${row}")
  list(APPEND paths "${path}")
endforeach()
list(REMOVE_DUPLICATES paths)
list(LENGTH paths distinct)
if(NOT distinct EQUAL 3)
  message(FATAL_ERROR "the rows name ${distinct} controllers, expected 3: ${paths}")
endif()
