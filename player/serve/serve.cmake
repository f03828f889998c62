# velt-play serve: the HTTP server (cpp-httplib from Debian), its JSON (nlohmann-json, velt_json),
# and the page embedded into the binary with the waveform player from npm.
set(VELT_SERVE_DIR ${CMAKE_CURRENT_LIST_DIR})
find_package(Threads REQUIRED)

# Natively Debian's cpp-httplib library; the Windows build compiles the header-only form from
# Debian's source package (scripts/build-win32-serve-deps), from a folder holding only that header.
if(WIN32)
  set(VELT_SERVE_HEADERS "${VELT_WIN32_DEPS}/serve-include")
  if(NOT EXISTS "${VELT_SERVE_HEADERS}/.si_velt-serve-deps-v1")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "VELT_WIN32_DEPS=${VELT_WIN32_DEPS}" bash "${CMAKE_SOURCE_DIR}/scripts/build-win32-serve-deps"
      RESULT_VARIABLE _velt_serve_rc)
    if(NOT _velt_serve_rc EQUAL 0)
      message(FATAL_ERROR "win32: scripts/build-win32-serve-deps failed (${_velt_serve_rc})")
    endif()
  endif()
  add_library(velt_serve_libs INTERFACE)
  target_include_directories(velt_serve_libs SYSTEM INTERFACE "${VELT_SERVE_HEADERS}")
  target_link_libraries(velt_serve_libs INTERFACE ws2_32 shell32)
else()
  pkg_check_modules(VELT_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(velt_serve_libs INTERFACE)
  target_link_libraries(velt_serve_libs INTERFACE PkgConfig::VELT_HTTPLIB)
endif()

set(VELT_WAVESURFER ${CMAKE_SOURCE_DIR}/node_modules/wavesurfer.js/dist)
if(NOT EXISTS ${VELT_WAVESURFER}/wavesurfer.min.js)
  message(WARNING "wavesurfer.js is not installed (scripts/setup installs it from npm): the page of velt-play serve "
                  "will draw no waveform")
endif()
# Scripts as application/javascript with a charset, which Debian's cpp-httplib does not brotli-compress
# for every request (text/ types it does, at about 80 ms for the waveform player).
set(VELT_PAGE_ASSETS
  "/|text/html|${VELT_SERVE_DIR}/page/index.html"
  "/app.js|application/javascript|${VELT_SERVE_DIR}/page/app.js"
  "/style.css|text/css|${VELT_SERVE_DIR}/page/style.css"
  "/wavesurfer.min.js|application/javascript|${VELT_WAVESURFER}/wavesurfer.min.js"
  "/regions.min.js|application/javascript|${VELT_WAVESURFER}/plugins/regions.min.js")
set(VELT_PAGE_FILES)
foreach(asset IN LISTS VELT_PAGE_ASSETS)
  string(REPLACE "|" ";" fields "${asset}")
  list(GET fields 2 path)
  if(EXISTS ${path})
    list(APPEND VELT_PAGE_FILES ${path})
  endif()
endforeach()
list(JOIN VELT_PAGE_ASSETS "!" VELT_PAGE_ASSETS_ARG)  # one argument: "!" between the assets
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/serve_page.cpp
  COMMAND ${CMAKE_COMMAND} -DOUT=${CMAKE_BINARY_DIR}/serve_page.cpp "-DASSETS=${VELT_PAGE_ASSETS_ARG}"
          "-DMISSING=/* not installed: run scripts/setup */" -P ${VELT_SERVE_DIR}/embed_page.cmake
  DEPENDS ${VELT_SERVE_DIR}/embed_page.cmake ${VELT_PAGE_FILES}
  COMMENT "Embedding the page of velt-play serve"
  VERBATIM)

target_sources(velt_player_lib PRIVATE
  ${VELT_SERVE_DIR}/content_path.cpp
  ${VELT_SERVE_DIR}/content_view.cpp
  ${VELT_SERVE_DIR}/render_cache.cpp
  ${VELT_SERVE_DIR}/server.cpp
  ${VELT_SERVE_DIR}/serve_command.cpp
  ${VELT_SERVE_DIR}/report_command.cpp
  ${CMAKE_BINARY_DIR}/serve_page.cpp)
target_link_libraries(velt_player_lib PUBLIC velt_serve_libs velt_json Threads::Threads)

