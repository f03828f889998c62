# velt-play's picture of a render and its live output, as libraries the velt-play program links:
# velt_play_plot (cairo) and velt_play_live (PulseAudio's simple API natively; on Windows the
# loader of velt_live.dll, the engine on the real DirectSound). Included from the top level after
# the tests, so it can add its own.
# Every file velt-play writes goes through the checked, temporary-then-renamed output.
add_library(velt_play_output STATIC ${CMAKE_CURRENT_LIST_DIR}/session/output_file.cpp)
target_include_directories(velt_play_output PUBLIC ${CMAKE_SOURCE_DIR})

if(WIN32)
  # cairo is not cross-built for Windows: --plot only reports that this build has no picture.
  add_library(velt_play_plot STATIC ${CMAKE_CURRENT_LIST_DIR}/session/plot_unavailable.cpp)
else()
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_library(velt_play_plot STATIC ${CMAKE_CURRENT_LIST_DIR}/session/plot.cpp)
  target_link_libraries(velt_play_plot PUBLIC PkgConfig::CAIRO)
endif()
target_include_directories(velt_play_plot PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(velt_play_plot PUBLIC velt_play_output)

if(WIN32)
  add_library(velt_play_live STATIC ${CMAKE_CURRENT_LIST_DIR}/live/live_output_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/live/live_clock.cpp)
  target_link_libraries(velt_play_live PUBLIC velt_host_lib)
  # The same engine objects as si_velt.dll, on the real platform, with the function table exported
  # too; velt-play.exe loads it for --live and renders offline on the software DirectSound it links.
  add_library(velt_live SHARED ${CMAKE_CURRENT_LIST_DIR}/live/live_engine_export.cpp ${CMAKE_SOURCE_DIR}/plugin/export.cpp
              ${CMAKE_CURRENT_LIST_DIR}/live/velt_live.def $<TARGET_OBJECTS:velt_core>)
  target_link_libraries(velt_live PRIVATE velt_core)
  target_compile_definitions(velt_live PRIVATE "VELT_EXPORT=__declspec(dllexport)")
  set_target_properties(velt_live PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(velt_live PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--exclude-all-symbols)
else()
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse-simple)
  add_library(velt_play_live STATIC ${CMAKE_CURRENT_LIST_DIR}/live/live_output.cpp ${CMAKE_CURRENT_LIST_DIR}/live/live_clock.cpp)
  target_link_libraries(velt_play_live PUBLIC PkgConfig::PULSE velt_platform)
endif()
target_include_directories(velt_play_live PUBLIC ${CMAKE_SOURCE_DIR})

if(NOT WIN32)
  include(GoogleTest)
  add_executable(plot_test ${CMAKE_SOURCE_DIR}/tests/player/plot_test.cpp)
  target_link_libraries(plot_test PRIVATE velt_play_plot velt_player_lib velt_demo_content PkgConfig::CAIRO
                        GTest::gtest_main)
  target_compile_definitions(plot_test PRIVATE VELT_DEMO_CUES="${CMAKE_SOURCE_DIR}/demo/demo.cues")

  add_executable(render_underrun_test ${CMAKE_SOURCE_DIR}/tests/player/render_underrun_test.cpp)
  target_link_libraries(render_underrun_test PRIVATE velt_player_lib velt_demo_content GTest::gtest_main)
  target_compile_definitions(render_underrun_test PRIVATE VELT_DEMO_CUES="${CMAKE_SOURCE_DIR}/demo/demo.cues")
  gtest_discover_tests(render_underrun_test DISCOVERY_TIMEOUT 60)
  gtest_discover_tests(plot_test DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT
                       "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/player/lsan_fontconfig.supp")
endif()

if(NOT WIN32)
  add_executable(live_output_probe ${CMAKE_SOURCE_DIR}/tests/player/live_output_probe.cpp ${CMAKE_SOURCE_DIR}/plugin/export.cpp)
  target_compile_definitions(live_output_probe PRIVATE "VELT_EXPORT=")
  target_link_libraries(live_output_probe PRIVATE velt_play_live velt_static velt_host_lib)
  if(VELT_SANITIZE)
    add_test(NAME live_output COMMAND ${CMAKE_SOURCE_DIR}/tests/player/live_output_check $<TARGET_FILE:live_output_probe>)
  else()
    # The demo played live takes 21 s of real time: once, in the plain build.
    add_test(NAME live_output COMMAND ${CMAKE_SOURCE_DIR}/tests/player/live_output_check $<TARGET_FILE:live_output_probe>
             $<TARGET_FILE:velt-play> $<TARGET_FILE:velt-demo-content>)
  endif()
  set_tests_properties(live_output PROPERTIES TIMEOUT 120)
  if(VELT_SANITIZE)
    # Slower under a sanitizer: Ctrl-C may take longer than the plain build's second to finish.
    set_tests_properties(live_output PROPERTIES ENVIRONMENT
      "VELT_STOP_LIMIT_MS=3000;TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/player/tsan_pulse.supp")
  endif()
endif()
