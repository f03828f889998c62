# nlohmann-json (Debian's nlohmann-json3-dev) for velt-play's JSON. It is header-only: both builds
# see it through a folder of the build tree that holds only a link to its headers, so the Windows
# build never has the machine's /usr/include on its include path.
find_path(VELT_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include /usr/local/include NO_CMAKE_FIND_ROOT_PATH
          DOC "the folder that holds nlohmann/json.hpp")
if(NOT VELT_NLOHMANN_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev (scripts/setup does)")
endif()
set(_velt_json_dir "${CMAKE_BINARY_DIR}/nlohmann-json-include")
file(MAKE_DIRECTORY "${_velt_json_dir}")
if(NOT EXISTS "${_velt_json_dir}/nlohmann")
  file(CREATE_LINK "${VELT_NLOHMANN_INCLUDE}/nlohmann" "${_velt_json_dir}/nlohmann" SYMBOLIC)
endif()
add_library(velt_json INTERFACE)
target_include_directories(velt_json SYSTEM INTERFACE "${_velt_json_dir}")
