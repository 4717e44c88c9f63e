# What the programs bring besides themselves: their manual pages.
# `cmake --install` and the .deb install the same files.
find_program(KORVEX_GZIP gzip REQUIRED)

# korvex_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants it
# (best compression, no name or time stamp, so builds are reproducible).
set(_korvex_gzipped)
function(korvex_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" >\"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    VERBATIM)
  set(_korvex_gzipped ${_korvex_gzipped} ${output} PARENT_SCOPE)
endfunction()

set(_korvex_pages korvex-update-cli)
if(KORVEX_BUILD_GUI)
  list(APPEND _korvex_pages korvex-update)
endif()
foreach(page ${_korvex_pages})
  set(_gz ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  korvex_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${_gz})
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

add_custom_target(korvex_gzipped_docs ALL DEPENDS ${_korvex_gzipped})
