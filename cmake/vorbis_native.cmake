# Native builds: libogg and libvorbisfile compiled from Debian's source packages (libvorbisfile with
# the mends in deps/), over the system's libvorbis and libvorbisenc; the sanitizer and fuzz presets
# instrument them with the rest, so a fault inside the Ogg layer is seen where it happens.
execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fetch-deps-source"
  OUTPUT_VARIABLE _velt_trees RESULT_VARIABLE _velt_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _velt_rc EQUAL 0)
  message(FATAL_ERROR "scripts/fetch-deps-source failed (${_velt_rc}); run scripts/setup")
endif()
string(REPLACE "\n" ";" _velt_trees "${_velt_trees}")
list(GET _velt_trees 0 VELT_OGG_SOURCE)
list(GET _velt_trees 1 VELT_VORBIS_SOURCE)

find_program(VELT_PATCH patch REQUIRED)
set(_velt_patch "${CMAKE_SOURCE_DIR}/deps/vorbisfile-failed-open.patch")
set(_velt_vorbisfile "${CMAKE_BINARY_DIR}/deps/vorbisfile.c")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_velt_patch}")
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/deps")
execute_process(COMMAND "${VELT_PATCH}" -s -o "${_velt_vorbisfile}" "${VELT_VORBIS_SOURCE}/lib/vorbisfile.c" -i "${_velt_patch}"
  RESULT_VARIABLE _velt_rc)
if(NOT _velt_rc EQUAL 0)
  message(FATAL_ERROR "deps/vorbisfile-failed-open.patch does not apply to ${VELT_VORBIS_SOURCE}")
endif()

pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisenc vorbis)
# A shared library of its own: the fault tests' --wrap=malloc then fails only the engine's allocations.
add_library(velt_dep_vorbisfile SHARED "${_velt_vorbisfile}" "${VELT_OGG_SOURCE}/src/framing.c" "${VELT_OGG_SOURCE}/src/bitwise.c")
set_target_properties(velt_dep_vorbisfile PROPERTIES OUTPUT_NAME velt_vorbisfile)
target_include_directories(velt_dep_vorbisfile PRIVATE "${VELT_VORBIS_SOURCE}/lib")
target_compile_options(velt_dep_vorbisfile PRIVATE -w)  # the libraries' own code, as Debian builds it
if("undefined" IN_LIST VELT_SANITIZE)
  # Their harmless pointer arithmetic on null would stop every run; ASan still watches their memory.
  target_compile_options(velt_dep_vorbisfile PRIVATE -fno-sanitize=undefined)
endif()
target_link_libraries(velt_dep_vorbisfile PRIVATE PkgConfig::VORBIS m)
add_library(velt_vorbis INTERFACE)
# Ours first, so its libogg is the one every call reaches.
target_link_libraries(velt_vorbis INTERFACE velt_dep_vorbisfile PkgConfig::VORBIS)
