# nlohmann/json, header-only, from Debian's nlohmann-json3-dev. The Windows
# and web builds take the same header: their include path gets a folder of
# the build tree that holds only a link to its nlohmann/ folder, never the
# whole of /usr/include (glibc's headers would shadow their own).
find_path(KORVEX_NLOHMANN_JSON_ROOT nlohmann/json.hpp
  HINTS /usr/include
  NO_CMAKE_FIND_ROOT_PATH
  DOC "The folder that holds nlohmann/json.hpp")
if(NOT KORVEX_NLOHMANN_JSON_ROOT)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev "
                      "(scripts/install-deps.sh does), or set KORVEX_NLOHMANN_JSON_ROOT "
                      "to the folder that holds nlohmann/")
endif()
set(_korvex_json_include "${CMAKE_BINARY_DIR}/nlohmann-json-include")
file(MAKE_DIRECTORY "${_korvex_json_include}")
file(CREATE_LINK "${KORVEX_NLOHMANN_JSON_ROOT}/nlohmann" "${_korvex_json_include}/nlohmann"
  SYMBOLIC)
add_library(korvex_json INTERFACE)
target_include_directories(korvex_json SYSTEM INTERFACE "${_korvex_json_include}")
