# Win32: static libsndfile (WAV without external codecs) and libebur128 for velt-play's check, fix
# and audition, cross-built from Debian's sources by scripts/build-win32-content-deps. Without
# them velt-play.exe is built without those commands.
set(_velt_content_prefix "${VELT_WIN32_DEPS}/content-prefix")
if(NOT EXISTS "${_velt_content_prefix}/.si_velt-content-deps-v1")
  message(STATUS "win32: building static libsndfile/libebur128 into ${_velt_content_prefix}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "VELT_WIN32_DEPS=${VELT_WIN32_DEPS}" bash "${CMAKE_SOURCE_DIR}/scripts/build-win32-content-deps"
    RESULT_VARIABLE _velt_content_rc)
  if(NOT _velt_content_rc EQUAL 0)
    message(WARNING "win32: scripts/build-win32-content-deps failed (${_velt_content_rc}); velt-play.exe is built without check, fix and audition")
  endif()
endif()
if(EXISTS "${_velt_content_prefix}/lib/libsndfile.a" AND EXISTS "${_velt_content_prefix}/lib/libebur128.a")
  add_library(velt_dep_sndfile STATIC IMPORTED)
  set_target_properties(velt_dep_sndfile PROPERTIES IMPORTED_LOCATION "${_velt_content_prefix}/lib/libsndfile.a")
  add_library(velt_dep_ebur128 STATIC IMPORTED)
  set_target_properties(velt_dep_ebur128 PROPERTIES IMPORTED_LOCATION "${_velt_content_prefix}/lib/libebur128.a")
  add_library(velt_content_libs INTERFACE)
  target_include_directories(velt_content_libs SYSTEM INTERFACE "${_velt_content_prefix}/include")
  target_link_libraries(velt_content_libs INTERFACE velt_dep_sndfile velt_dep_ebur128)
endif()
