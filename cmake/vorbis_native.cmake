# Native builds: libogg, libvorbis, libvorbisfile and libvorbisenc compiled from Debian's source
# packages, with the mends in deps/ (libvorbis-*.patch, against the libvorbis tree). The sanitizer
# and fuzz presets instrument them with the rest, so a fault inside the decoder is seen where it
# happens and its branches guide the fuzzers.
execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fetch-deps-source"
  OUTPUT_VARIABLE _velt_trees RESULT_VARIABLE _velt_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _velt_rc EQUAL 0)
  message(FATAL_ERROR "scripts/fetch-deps-source failed (${_velt_rc}); run scripts/setup")
endif()
string(REPLACE "\n" ";" _velt_trees "${_velt_trees}")
list(GET _velt_trees 0 VELT_OGG_SOURCE)
list(GET _velt_trees 1 VELT_VORBIS_SOURCE)

# The mends are applied to a copy of libvorbis's lib/ in the build folder, made anew at each configure.
find_program(VELT_PATCH patch REQUIRED)
file(GLOB _velt_patches "${CMAKE_SOURCE_DIR}/deps/libvorbis-*.patch")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_velt_patches})
set(_velt_vorbis "${CMAKE_BINARY_DIR}/deps/libvorbis")
file(REMOVE_RECURSE "${_velt_vorbis}")
file(COPY "${VELT_VORBIS_SOURCE}/lib" DESTINATION "${_velt_vorbis}")
foreach(_patch ${_velt_patches})
  execute_process(COMMAND "${VELT_PATCH}" -s -p1 -d "${_velt_vorbis}" -i "${_patch}" RESULT_VARIABLE _velt_rc)
  if(NOT _velt_rc EQUAL 0)
    message(FATAL_ERROR "${_patch} does not apply to ${VELT_VORBIS_SOURCE}")
  endif()
endforeach()

set(_velt_vorbis_lib mdct smallft block envelope window lsp lpc analysis synthesis psy info floor1 floor0 res0
  mapping0 registry codebook sharedbook lookup bitrate vorbisenc vorbisfile)
list(TRANSFORM _velt_vorbis_lib PREPEND "${_velt_vorbis}/lib/")
list(TRANSFORM _velt_vorbis_lib APPEND ".c")
# A shared library of its own: the fault tests' --wrap=malloc then fails only the engine's allocations.
add_library(velt_dep_vorbis SHARED ${_velt_vorbis_lib}
  "${VELT_OGG_SOURCE}/src/framing.c" "${VELT_OGG_SOURCE}/src/bitwise.c")
set_target_properties(velt_dep_vorbis PROPERTIES OUTPUT_NAME velt_vorbis)
target_include_directories(velt_dep_vorbis PRIVATE "${_velt_vorbis}/lib")
# The system's headers of the same versions (ogg/config_types.h is made by libogg's build). Compiled
# as Debian compiles libvorbis on x86 (its configure's flags, then Debian's -O2), so a decode gives
# the same bits as the system's libvorbis; fast-math at compile time only, never linked in.
target_compile_options(velt_dep_vorbis PRIVATE -w -O3 -ffast-math -D_REENTRANT -fsigned-char -O2)
if(CMAKE_C_COMPILER_ID STREQUAL "GNU")
  target_compile_options(velt_dep_vorbis PRIVATE -mno-ieee-fp)
endif()
if("undefined" IN_LIST VELT_SANITIZE)
  # Their harmless pointer arithmetic on null would stop every run; ASan still watches their memory.
  target_compile_options(velt_dep_vorbis PRIVATE -fno-sanitize=undefined)
endif()
target_link_libraries(velt_dep_vorbis PRIVATE m)
add_library(velt_vorbis INTERFACE)
target_link_libraries(velt_vorbis INTERFACE velt_dep_vorbis)
