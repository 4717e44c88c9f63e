# What a user reads on the console after korvex-update-cli.exe, taken from
# the console's cells (not a pipe): Chinese as written, whatever the
# console's code page, and no escape sequence left as text. Run by CTest:
#   cmake -DEMULATOR=wine -DPROBE=... -DCLI=... -DMAKE_IMAGE=... -DWORK=dir -P console_screen_test.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${EMULATOR} "${MAKE_IMAGE}" sample.dat
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE made OUTPUT_QUIET)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "korvex-make-image failed: ${made}")
endif()
# Wine takes the user's language from the locale, which must exist.
file(MAKE_DIRECTORY "${WORK}/locales")
execute_process(COMMAND localedef -i zh_CN -f UTF-8 "${WORK}/locales/zh_CN.UTF-8"
                RESULT_VARIABLE localed OUTPUT_QUIET ERROR_QUIET)
if(NOT EXISTS "${WORK}/locales/zh_CN.UTF-8/LC_CTYPE")
  message(FATAL_ERROR "localedef could not make zh_CN.UTF-8")
endif()
find_program(SCRIPT script REQUIRED)
string(ASCII 27 escape)

# codepage | arguments | a line the console must show
set(cases
    "437|--simulate --yes flash sample.dat|firmware V1.6 (--yes：确定)"
    "936|--simulate --yes flash sample.dat|firmware V1.6 (--yes：确定)"
    "437|--simulate --yes flash missing.dat|missing.dat：找不到文件。请选择其他文件。"
    "437|--simulate --simulate-controllers 3 --yes flash --all sample.dat|DEVICE ")
set(n 0)
foreach(case IN LISTS cases)
  math(EXPR n "${n} + 1")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 codepage)
  list(GET fields 1 arguments)
  list(GET fields 2 expected)
  set(report "report${n}.txt")
  # On a terminal of its own (script's), which Wine turns into the console
  # the probe and the program share.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "LOCPATH=${WORK}/locales" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
            "${SCRIPT}" -qec "'${EMULATOR}' '${PROBE}' ${codepage} ${report} '${CLI}' ${arguments}"
            /dev/null
    WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE code OUTPUT_QUIET ERROR_QUIET
    INPUT_FILE /dev/null TIMEOUT 300)
  if(NOT code EQUAL 0 OR NOT EXISTS "${WORK}/${report}")
    message(FATAL_ERROR "${arguments}: the probe ended with ${code}")
  endif()
  file(READ "${WORK}/${report}" screen)
  message("== code page ${codepage}: ${arguments}\n${screen}")
  if(NOT screen MATCHES "^exit [0-9]+ codepage ${codepage} mode kept\n")
    message(FATAL_ERROR "the console was not given back in code page ${codepage} and its mode")
  endif()
  string(FIND "${screen}" "${expected}" shown)
  if(shown LESS 0)
    message(FATAL_ERROR "the console does not show \"${expected}\"")
  endif()
  # An escape the console did not carry out shows as ← or [K.
  if(screen MATCHES "${escape}|←|\\[[0-9;]*[A-Za-z]")
    message(FATAL_ERROR "an escape sequence is left on the console as text")
  endif()
endforeach()
