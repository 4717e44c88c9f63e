# KORVEX_REPRODUCIBLE: the bytes of what is built depend on the sources
# alone, not on where the checkout or the build folder is. Release builds
# (scripts/release-build.sh) turn it on; developer builds keep real paths
# so that a debugger finds the sources. The times come from
# SOURCE_DATE_EPOCH in the build's environment (the compiler's __DATE__,
# the Qt resource compiler's file dates).
option(KORVEX_REPRODUCIBLE "Build without the build's own paths in the output" OFF)
if(KORVEX_REPRODUCIBLE)
  # GCC and clang try the last map first: the build folder may lie inside
  # the source folder.
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    message(WARNING "KORVEX_REPRODUCIBLE without SOURCE_DATE_EPOCH: resource dates are the files' own")
  endif()
endif()
