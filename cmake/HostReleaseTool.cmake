# The release tool (tools/release) on the build host, for a cross build: it
# makes the throwaway release key pair the tests and test programs pin, as
# the publisher's own machine would. It is the Linux tool, built from this
# same tree in a build folder of its own (backend only, the tool alone), so
# its key files are the ones the Linux build makes and nothing runs under the
# emulator at build time.
include(ExternalProject)
set(FH_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(FH_HOST_RELEASE_TOOL ${FH_HOST_TOOLS_DIR}/tools/release/release)
ExternalProject_Add(fh_host_release
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${FH_HOST_TOOLS_DIR}
  # Unoptimised and without debug information: it runs once, to make a key,
  # and compiles in about 60% of the time of an optimised build.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DFH_BACKEND_ONLY=ON
  # The host compilers, whatever the cross build was given.
  CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH= -DCMAKE_C_COMPILER:FILEPATH=cc
                   -DCMAKE_CXX_COMPILER:FILEPATH=c++
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target fh_release --parallel 4
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${FH_HOST_RELEASE_TOOL}
  INSTALL_COMMAND ""
  TEST_COMMAND "")
