# Tests that need Wine's desktop, which needs a display: Wine's notification
# area is a window of its explorer.exe, and that explorer.exe belongs to the
# display of the first program of its wineserver that needed it. Each such
# test runs under an Xvfb of its own (xvfb-run -a) in a Wine prefix of its
# own, so it has its own wineserver and explorer.exe on that display, away
# from the other tests, and these tests run side by side.
#
# Making a prefix takes seconds of CPU; copying one takes a fraction of a
# second. A template prefix is made (or brought up to date) once per run
# (wine_desktop_prefix), and each test's prefix is copied from it just
# before the test (<test>_prefix, cmake/wine-desktop-prefix.sh).

# fh_desktop_test is called from other folders too: the same paths in all.
set(FH_DESKTOP_PREFIX_TEMPLATE ${CMAKE_BINARY_DIR}/wine-desktop CACHE INTERNAL "")
set(FH_DESKTOP_PREFIXES ${CMAKE_BINARY_DIR}/wine-desktop-tests CACHE INTERNAL "")
set(FH_DESKTOP_PREFIX_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/wine-desktop-prefix.sh CACHE INTERNAL "")

list(TRANSFORM FH_TEST_ENVIRONMENT REPLACE "^WINEPREFIX=.*" "WINEPREFIX=${FH_DESKTOP_PREFIX_TEMPLATE}"
     OUTPUT_VARIABLE _fh_template_environment)
add_test(NAME wine_desktop_prefix
  COMMAND ${FH_DESKTOP_PREFIX_SCRIPT} template ${CMAKE_CROSSCOMPILING_EMULATOR} ${FH_WINESERVER})
set_tests_properties(wine_desktop_prefix PROPERTIES
  FIXTURES_SETUP wine_desktop LABELS wine TIMEOUT 300 ENVIRONMENT "${_fh_template_environment}")

# fh_desktop_test(NAME): the test NAME (already added) in a prefix of its own.
function(fh_desktop_test name)
  list(TRANSFORM FH_TEST_ENVIRONMENT REPLACE "^WINEPREFIX=.*" "WINEPREFIX=${FH_DESKTOP_PREFIXES}/${name}"
       OUTPUT_VARIABLE environment)
  add_test(NAME ${name}_prefix
    COMMAND ${FH_DESKTOP_PREFIX_SCRIPT} copy ${FH_DESKTOP_PREFIX_TEMPLATE} ${FH_WINESERVER})
  set_tests_properties(${name}_prefix PROPERTIES
    FIXTURES_SETUP wine_desktop_${name} FIXTURES_REQUIRED wine_desktop LABELS wine TIMEOUT 60
    ENVIRONMENT "${environment}")
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${environment})
  set_property(TEST ${name} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]" "Unhandled exception")
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine_desktop_${name})
endfunction()
