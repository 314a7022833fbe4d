# Unity builds: each project target compiles its sources in batches, a few
# files included into one translation unit, so the heavy headers (the
# standard library, nlohmann/json, fmt, GoogleTest) are parsed and their
# templates instantiated once per batch instead of once per file: a
# sanitized test target compiles in about a third of the CPU time. Applied
# with the precompiled headers, once all folders have defined their targets;
# a target that set UNITY_BUILD itself keeps its own setting, and a file
# that cannot share a translation unit sets SKIP_UNITY_BUILD_INCLUSION.
#
# Files of one batch share anonymous namespaces, so two files of a target
# must not define the same name at namespace scope in their unnamed
# namespaces; the build fails at once when they do.
include(ProjectTargets)

option(FH_UNITY_BUILD "Compile each project target's sources in batches" ON)
set(FH_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")

function(fh_unity_build)
  # clang-tidy checks files one by one.
  if(NOT FH_UNITY_BUILD OR CMAKE_CXX_CLANG_TIDY)
    return()
  endif()
  _fh_project_targets(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY)$"
       OR target MATCHES "^fh(_test)?_pch$")
      continue()
    endif()
    get_target_property(own ${target} UNITY_BUILD)
    if(own)
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                                               UNITY_BUILD_BATCH_SIZE ${FH_UNITY_BATCH_SIZE})
    # GCC takes every included file for a header, and warns when a class
    # there holds a type of the unnamed namespace: in a batch that is each
    # file's own private type, as it was when the file compiled alone.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL fh_unity_build)
