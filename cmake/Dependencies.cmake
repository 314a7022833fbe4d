# System libraries, all from Debian packages installed by scripts/bootstrap
# (the Windows build's own set: WindowsDependencies.cmake).
if(WIN32)
  include(WindowsDependencies)
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)

# GoogleTest is built from Debian's sources so that sanitizer builds
# instrument it together with the tests.
if(NOT TARGET GTest::gmock_main)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

if(NOT FH_BACKEND_ONLY)
  find_package(benchmark REQUIRED)
endif()
