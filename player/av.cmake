# velt-play's picture of a render and its live output, as libraries the velt-play program links:
# velt_play_plot (cairo) and velt_play_live (PulseAudio's simple API natively). Included from the
# top level after the tests, so it can add its own.
if(WIN32)
  # cairo is not cross-built for Windows: --plot only reports that this build has no picture.
  add_library(velt_play_plot STATIC ${CMAKE_CURRENT_LIST_DIR}/plot_unavailable.cpp)
else()
  pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
  add_library(velt_play_plot STATIC ${CMAKE_CURRENT_LIST_DIR}/plot.cpp)
  target_link_libraries(velt_play_plot PUBLIC PkgConfig::CAIRO)
endif()
target_include_directories(velt_play_plot PUBLIC ${CMAKE_SOURCE_DIR})

if(NOT WIN32)
  include(GoogleTest)
  add_executable(plot_test ${CMAKE_SOURCE_DIR}/tests/player/plot_test.cpp)
  target_link_libraries(plot_test PRIVATE velt_play_plot PkgConfig::CAIRO GTest::gtest_main)
  gtest_discover_tests(plot_test DISCOVERY_TIMEOUT 60)
endif()
