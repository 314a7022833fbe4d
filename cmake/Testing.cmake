enable_testing()

# fh_test(NAME SOURCES ... LIBS ... LABELS ... [SHARDS N] [COST S]): one GoogleTest
# executable registered as one ctest test, labelled by module so
# `ctest -L <module>` runs a module's tests alone. With SHARDS, a long
# program is registered as N tests, NAME_1ofN ... NAME_NofN, each running
# every Nth of its cases (GoogleTest's own sharding), so ctest can run them
# side by side. COST: a long program's seconds, so a new build folder (where
# ctest has no times of its own yet) starts it first.
function(fh_test name)
  cmake_parse_arguments(T "" "TIMEOUT;SHARDS;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  fh_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} COST ${T_COST})
    fh_test_environment(${name})
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(shard ${name}_${number}of${T_SHARDS})
    add_test(NAME ${shard} COMMAND ${name})
    set_tests_properties(${shard} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} COST ${T_COST}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
    fh_test_environment(${shard})
  endforeach()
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

# fh_simulator_test(NAME): the test program NAME (already added) runs
# against the platform simulator through SimProcess. PLATFORM_SIM names the
# simulator. A cross build's test program cannot start a Linux program it
# could stop, so there the build host's simulator (HostTools.cmake) is
# started beside it by the test's runner, with_simulator.py, which becomes
# the program's emulator before Wine.
function(fh_simulator_test name)
  if(NOT FH_PLATFORM_SIM)
    message(FATAL_ERROR "${name} runs against the platform simulator, which FH_PLATFORM_SIM=OFF leaves out")
  endif()
  target_link_libraries(${name} PRIVATE fh_platform_sim_testing)
  if(NOT CMAKE_CROSSCOMPILING)
    target_compile_definitions(${name} PRIVATE PLATFORM_SIM="$<TARGET_FILE:platform_sim>")
    add_dependencies(${name} platform_sim)
    return()
  endif()
  target_compile_definitions(${name} PRIVATE PLATFORM_SIM="${FH_HOST_PLATFORM_SIM}")
  add_dependencies(${name} fh_host_tools)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "/usr/bin/python3;-B;${FH_SIM_RUNNER};--sim;${FH_HOST_PLATFORM_SIM};--;${CMAKE_CROSSCOMPILING_EMULATOR}")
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
