# What the programs bring besides themselves: manual pages, shell
# completion, and the changelog and copyright that a Debian package carries.
# `cmake --install` and the .deb install the same files. They are for
# Linux systems; a Windows build installs none of them.
if(WIN32)
  return()
endif()
find_program(KORVEX_GZIP gzip REQUIRED)

# The maker's minisign public key (cmake/MakerKey.cmake).
if(KORVEX_MAKER_KEY)
  install(FILES ${KORVEX_MAKER_KEY} DESTINATION ${CMAKE_INSTALL_DATADIR}/korvex-update/keys)
endif()

# The maker's catalog (docs/catalog.md), named in the system's
# settings.ini; none by default, and then nothing is fetched.
set(KORVEX_CATALOG_URL "" CACHE STRING "The maker's catalog URL the package's settings.ini names")
if(KORVEX_CATALOG_URL)
  if(NOT KORVEX_CATALOG_URL MATCHES "^(https://|file:///)")
    message(FATAL_ERROR "KORVEX_CATALOG_URL=${KORVEX_CATALOG_URL}: a catalog is taken over "
      "https:// (or from a file:/// folder)")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/settings.ini
       "# Korvex Update: the maker's firmware catalog (docs/catalog.md).\n"
       "catalog_url = ${KORVEX_CATALOG_URL}\n")
  install(FILES ${CMAKE_BINARY_DIR}/settings.ini
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvex-update)
  # An administrator's edit of it survives an upgrade of the package.
  file(WRITE ${CMAKE_BINARY_DIR}/conffiles "${CMAKE_INSTALL_FULL_SYSCONFDIR}/korvex-update/settings.ini\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles)
endif()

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
set(_korvex_manuals ${_korvex_pages})
if(TARGET korvex-update-station)
  list(APPEND _korvex_manuals korvex-update-station)
endif()
foreach(page ${_korvex_manuals})
  set(_gz ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  korvex_gzip(${PROJECT_SOURCE_DIR}/docs/man/${page}.1 ${_gz})
  install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

korvex_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
# The packages whose libraries the programs link, with their licences.
find_program(KORVEX_PYTHON3 python3 REQUIRED)
set(_korvex_notices ${PROJECT_BINARY_DIR}/doc/THIRD-PARTY-NOTICES)
# Only the programs this configuration builds (a fuzzing or core-only
# build has none, and so no notices).
set(_korvex_built)
set(_korvex_linked)
foreach(program ${_korvex_manuals})
  if(TARGET ${program})
    list(APPEND _korvex_built ${program})
    list(APPEND _korvex_linked $<TARGET_FILE:${program}>)
  endif()
endforeach()
set(_korvex_docs ${PROJECT_BINARY_DIR}/doc/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/copyright)
if(_korvex_built)
  add_custom_command(
    OUTPUT ${_korvex_notices}
    COMMAND ${KORVEX_PYTHON3} ${PROJECT_SOURCE_DIR}/scripts/release/notices.py --kind deb
            --version ${PROJECT_VERSION} --out ${_korvex_notices}
            --triplet "${CMAKE_LIBRARY_ARCHITECTURE}" ${_korvex_linked}
    DEPENDS ${_korvex_built} ${PROJECT_SOURCE_DIR}/scripts/release/notices.py
    COMMENT "Writing the third-party notices"
    VERBATIM)
  add_custom_target(korvex_notices ALL DEPENDS ${_korvex_notices})
  list(APPEND _korvex_docs ${_korvex_notices})
endif()
install(FILES ${_korvex_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(korvex_gzipped_docs ALL DEPENDS ${_korvex_gzipped})

# Shell completion goes where each shell looks for what packages bring.
# bash-completion names its folder (an absolute one) when it is installed;
# otherwise the folder under the prefix that it also reads. zsh reads
# share/zsh/vendor-completions under /usr only; with another prefix, add
# that folder to fpath.
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(_korvex_bash_dir bash-completion completionsdir)
endif()
if(NOT _korvex_bash_dir)
  set(_korvex_bash_dir ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()
set(KORVEX_BASH_COMPLETION_DIR "${_korvex_bash_dir}" CACHE PATH "Where bash completion is installed")
set(KORVEX_ZSH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions"
    CACHE PATH "Where zsh completion is installed")
set(KORVEX_FISH_COMPLETION_DIR "${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d"
    CACHE PATH "Where fish completion is installed")

set(_korvex_completions ${PROJECT_SOURCE_DIR}/res/completions)
foreach(program ${_korvex_manuals})
  # One bash file serves every program; bash-completion finds it by name.
  install(FILES ${_korvex_completions}/korvex-update.bash
          DESTINATION ${KORVEX_BASH_COMPLETION_DIR} RENAME ${program})
  install(FILES ${_korvex_completions}/${program}.fish DESTINATION ${KORVEX_FISH_COMPLETION_DIR})
endforeach()
install(FILES ${_korvex_completions}/_korvex-update DESTINATION ${KORVEX_ZSH_COMPLETION_DIR})
