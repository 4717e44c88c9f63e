# KORVEX_SANITIZER builds everything with a sanitizer: "address" (ASan with
# UBSan and LeakSanitizer) or "thread" (TSan). Empty leaves the build alone.
set(KORVEX_SANITIZER "" CACHE STRING "Sanitizer build: address, thread or empty")
set_property(CACHE KORVEX_SANITIZER PROPERTY STRINGS "" address thread)

if(KORVEX_SANITIZER STREQUAL "address")
  # UB must fail the test, not scroll past. The runtime is linked statically
  # so it comes first however the test is launched: umockdev-wrapper puts its
  # own preload library ahead of anything in LD_PRELOAD.
  set(_korvex_sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  add_compile_options(${_korvex_sanitize} -fno-omit-frame-pointer)
  add_link_options(${_korvex_sanitize} $<$<CXX_COMPILER_ID:GNU>:-static-libasan>)
elseif(KORVEX_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KORVEX_SANITIZER STREQUAL "")
  message(FATAL_ERROR "KORVEX_SANITIZER: '${KORVEX_SANITIZER}' is neither address nor thread")
endif()

# g++ 12 with sanitizers flags std::regex's own std::function moves as maybe
# uninitialised; the plain build keeps the warning.
if(NOT KORVEX_SANITIZER STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
