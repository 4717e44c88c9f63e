# libsodium: signatures and SHA-256. On Linux the system's (libsodium-dev);
# the Windows and page builds are given a static one built from Debian's
# source package (scripts/build-sodium.sh) through KORVEX_SODIUM_PREFIX.
set(KORVEX_SODIUM_PREFIX "" CACHE PATH "A libsodium built for this target (include/, lib/)")
if(KORVEX_SODIUM_PREFIX)
  # Named directly: a cross toolchain's find root would move the search.
  set(KORVEX_SODIUM_INCLUDE_DIR ${KORVEX_SODIUM_PREFIX}/include)
  set(KORVEX_SODIUM_LIBRARY ${KORVEX_SODIUM_PREFIX}/lib/libsodium.a)
  if(NOT EXISTS ${KORVEX_SODIUM_INCLUDE_DIR}/sodium.h OR NOT EXISTS ${KORVEX_SODIUM_LIBRARY})
    message(FATAL_ERROR "No libsodium in KORVEX_SODIUM_PREFIX=${KORVEX_SODIUM_PREFIX}: "
      "run scripts/build-sodium.sh for this target first")
  endif()
  add_library(korvex_sodium STATIC IMPORTED)
  set_target_properties(korvex_sodium PROPERTIES
    IMPORTED_LOCATION ${KORVEX_SODIUM_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${KORVEX_SODIUM_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
  add_library(korvex_sodium INTERFACE IMPORTED)
  target_link_libraries(korvex_sodium INTERFACE PkgConfig::SODIUM)
endif()
