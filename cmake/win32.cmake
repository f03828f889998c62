# Win32 build support: static libogg/libvorbis from Debian's sources and GoogleTest built from source.

set(_velt_deps_default "$ENV{HOME}/.cache/si_velt/win32-deps")
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_velt_deps_default "$ENV{XDG_CACHE_HOME}/si_velt/win32-deps")
endif()
if(DEFINED ENV{VELT_WIN32_DEPS} AND NOT "$ENV{VELT_WIN32_DEPS}" STREQUAL "")
  set(_velt_deps_default "$ENV{VELT_WIN32_DEPS}")
endif()
set(VELT_WIN32_DEPS "${_velt_deps_default}" CACHE PATH "cache folder of the static Win32 libogg/libvorbis (prefix/ inside)")
set(_velt_prefix "${VELT_WIN32_DEPS_PREFIX}")  # per processor baseline, set by the toolchain file

if(NOT EXISTS "${_velt_prefix}/.si_velt-deps-v1")
  message(STATUS "win32: building static libogg/libvorbis into ${_velt_prefix}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "VELT_WIN32_DEPS=${VELT_WIN32_DEPS}" "VELT_WIN32_ARCH=${VELT_WIN32_ARCH}" bash "${CMAKE_SOURCE_DIR}/scripts/build-win32-deps"
    RESULT_VARIABLE _velt_rc)
  if(NOT _velt_rc EQUAL 0)
    message(FATAL_ERROR "win32: scripts/build-win32-deps failed (${_velt_rc})")
  endif()
endif()

foreach(_lib vorbisfile vorbisenc vorbis ogg)
  set(_file "${_velt_prefix}/lib/lib${_lib}.a")
  if(NOT EXISTS "${_file}")
    message(FATAL_ERROR "win32: ${_file} missing; run scripts/build-win32-deps")
  endif()
  add_library(velt_dep_${_lib} STATIC IMPORTED)
  set_target_properties(velt_dep_${_lib} PROPERTIES IMPORTED_LOCATION "${_file}")
endforeach()
add_library(velt_vorbis INTERFACE)
target_include_directories(velt_vorbis SYSTEM INTERFACE "${_velt_prefix}/include")
# Order matters for static archives: users first, libogg last.
target_link_libraries(velt_vorbis INTERFACE velt_dep_vorbisfile velt_dep_vorbisenc velt_dep_vorbis velt_dep_ogg)

find_package(Threads REQUIRED)

# GoogleTest from Debian's source package; Windows threading primitives instead of winpthreads.
set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
foreach(_t gtest gtest_main gmock gmock_main)
  if(TARGET ${_t})
    # googletest's own -Wall -Werror variants are not ours to fix under the cross compiler.
    target_compile_options(${_t} PRIVATE -w)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endif()
endforeach()
