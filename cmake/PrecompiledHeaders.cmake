# Precompiled headers: the third-party headers nearly every file parses (the
# standard library's common headers, nlohmann/json, fmt; GoogleTest and
# GoogleMock for tests) are compiled once per build and every project target
# reuses them. Applied once all folders have defined their targets, so a new
# target gets them without a line of its own; a target opts out with the
# DISABLE_PRECOMPILE_HEADERS property.
#
# A reused header is only valid where the compile flags match. Every project
# target shares one set (the sanitizer options are directory-wide, the
# warnings are the same everywhere), and each reuser links what the header's
# owner links, so the third-party definitions (FMT_SHARED, ...) match too,
# and compiles with -pthread, which the GLib and GTK packages add to theirs
# (it defines _REENTRANT).
# CMake compiles with -Winvalid-pch, an error under -Werror: a target whose
# flags or definitions would make GCC refuse the header fails to build
# instead of silently parsing everything again.
# GCC only: clang (fuzz preset) and clang-tidy (tidy preset) check macros
# more strictly and would refuse or misread a header made by another target.
option(FH_PRECOMPILE_HEADERS "Reuse precompiled third-party headers in every project target" ON)

set(FH_PCH_HEADERS
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <expected> <filesystem>
  <fstream> <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread>
  <utility> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(FH_PCH_TEST_HEADERS <gmock/gmock.h> <gtest/gtest.h>)

include(ProjectTargets)

# An object library that only owns a precompiled header for others to reuse.
function(_fh_pch_owner name libs headers)
  set(source ${PROJECT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// Owns the precompiled header ${name}.\n")
  add_library(${name} OBJECT ${source})
  fh_warnings(${name})
  target_link_libraries(${name} PRIVATE ${libs})
  target_compile_options(${name} PRIVATE -pthread)
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(fh_precompile_headers)
  if(NOT FH_PRECOMPILE_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_CLANG_TIDY)
    return()
  endif()
  set(libs fmt::fmt nlohmann_json::nlohmann_json)
  set(test_libs ${libs} GTest::gmock)
  _fh_pch_owner(fh_pch "${libs}" "${FH_PCH_HEADERS}")
  _fh_pch_owner(fh_test_pch "${test_libs}" "${FH_PCH_HEADERS};${FH_PCH_TEST_HEADERS}")

  _fh_project_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(opted_out ${target} DISABLE_PRECOMPILE_HEADERS)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$"
       OR target MATCHES "^fh(_test)?_pch$" OR opted_out)
      continue()
    endif()
    # Only targets built on the project's libraries or the headers' own:
    # embedded files, version stamps and stand-alone tools compile a file or
    # two of their own.
    get_target_property(links ${target} LINK_LIBRARIES)
    if(NOT links MATCHES "(^|;)(fh::|fh_|fmt::fmt|nlohmann_json::)")
      continue()
    endif()
    target_compile_options(${target} PRIVATE -pthread)
    if(links MATCHES "(^|;)GTest::gmock_main(;|$)")
      target_link_libraries(${target} PRIVATE ${test_libs})
      target_precompile_headers(${target} REUSE_FROM fh_test_pch)
    else()
      target_link_libraries(${target} PRIVATE ${libs})
      target_precompile_headers(${target} REUSE_FROM fh_pch)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL fh_precompile_headers)
