# Ctrl-C at the console while korvex-update-cli.exe flash writes: the
# update stops between two requests, says so, logs it, exits 130 and gives
# the console back in the user's code page. Run by CTest:
#   cmake -DEMULATOR=wine -DPROBE=... -DCLI=... -DMAKE_IMAGE=... -DWORK=dir -P flash_interrupt_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# Relative names: the same under Wine's drive mapping as on Windows.
execute_process(COMMAND ${EMULATOR} "${MAKE_IMAGE}" sample.dat
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE made OUTPUT_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "korvex-make-image failed: ${made}")
endif()
# On a terminal of its own (script's), which Wine turns into the console
# the probe and the program share; no display is needed for it.
find_program(SCRIPT script REQUIRED)
execute_process(COMMAND "${SCRIPT}" -qec "'${EMULATOR}' '${PROBE}' '${CLI}' sample.dat log.txt report.txt" /dev/null
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET
                INPUT_FILE /dev/null TIMEOUT 300)
file(READ "${WORK}/report.txt" out)
message("${out}")
if(NOT code EQUAL 0)
  message(FATAL_ERROR "the probe ended with ${code}: the update was never seen writing")
endif()
if(NOT out MATCHES "^exit 130 codepage 850")
  message(FATAL_ERROR "expected exit 130 with the console back in code page 850")
endif()
string(FIND "${out}"
       "Interrupted: the controller holds part of the new firmware; run the same command again"
       said)
if(said LESS 0)
  message(FATAL_ERROR "no word of what the controller holds")
endif()
# The log is UTF-16LE; iconv reads it back.
execute_process(COMMAND iconv -f UTF-16LE -t UTF-8 "${WORK}/log.txt" OUTPUT_VARIABLE log
                RESULT_VARIABLE read)
set(line "更新已中断，手柄中为部分新固件")
string(STRIP "${log}" log)
string(LENGTH "${log}" logLength)
string(LENGTH "${line}" lineLength)
set(tail "")
if(logLength GREATER_EQUAL lineLength)
  math(EXPR from "${logLength} - ${lineLength}")
  string(SUBSTRING "${log}" ${from} -1 tail)
endif()
if(NOT read EQUAL 0 OR NOT tail STREQUAL line)
  message(FATAL_ERROR "the log does not end with the interrupted line:\n${log}")
endif()
