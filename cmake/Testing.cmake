enable_testing()

# fh_test(NAME SOURCES ... LIBS ... LABELS ...): one GoogleTest executable
# registered as one ctest test, labelled by module so `ctest -L <module>`
# runs a module's tests alone.
function(fh_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  fh_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock_main)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  fh_test_environment(${name})
endfunction()

# Under an emulator (Wine for the Windows build) a test needs its
# environment and the running emulator; elsewhere nothing.
function(fh_test_environment name)
  if(FH_TEST_ENVIRONMENT)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT ${FH_TEST_ENVIRONMENT})
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine)
    # Whatever the exit status under the emulator, a failed case or a crash
    # fails the test.
    set_property(TEST ${name} APPEND PROPERTY FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]" "Unhandled exception")
  endif()
endfunction()

# fh_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark executable,
# built in the dev build only and run by hand.
function(fh_benchmark name)
  if(FH_BACKEND_ONLY)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  fh_warnings(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
