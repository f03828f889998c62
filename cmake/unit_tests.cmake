# How a unit test program is registered: with ctest natively, and for the Wine run on Windows.
# Included before any folder that adds one (the fuzz build reaches tests/support too).
include(GoogleTest)

# velt_unit_tests(TARGET [gtest_discover_tests options]): a GoogleTest program of the unit suites.
# Natively ctest runs each case. The Windows build makes the same program a 32-bit .exe on the
# software DirectSound, beside si_velt.dll, and lists it in unit_tests.txt for scripts/test-wine,
# so the DLL's compiler, floating point and 32-bit ABI run the same cases.
set_property(GLOBAL PROPERTY VELT_UNIT_TEST_LINES "")
function(velt_unit_tests target)
  if(WIN32)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    set_property(GLOBAL APPEND_STRING PROPERTY VELT_UNIT_TEST_LINES "exe $<TARGET_FILE_NAME:${target}>\n")
  else()
    gtest_discover_tests(${target} ${ARGN})
  endif()
endfunction()
# velt_wine_exclude(TARGET PATTERN REASON): leaves the cases PATTERN (a gtest filter pattern) of
# the program just listed out of the Wine run, where they cannot work; the run prints the reason.
function(velt_wine_exclude target pattern reason)
  if(WIN32)
    set_property(GLOBAL APPEND_STRING PROPERTY VELT_UNIT_TEST_LINES "exclude ${pattern} ${reason}\n")
  endif()
endfunction()
