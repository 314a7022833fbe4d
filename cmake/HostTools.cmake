# The build host's own tools, for a cross build: the release tool
# (tools/release), which makes the throwaway release key pair the tests and
# test programs pin, as the publisher's own machine would, and the platform
# simulator (tools/platform-sim), which the Windows tests reach over loopback
# (fh_simulator_test). They are the Linux programs, built from this same
# tree in a build folder of its own (backend and simulator only, the two
# programs alone), so the key files are the ones the Linux build makes and
# nothing runs under the emulator at build time.
include(ExternalProject)
set(FH_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host-tools)
set(FH_HOST_RELEASE_TOOL ${FH_HOST_TOOLS_DIR}/tools/release/release)
set(FH_HOST_PLATFORM_SIM ${FH_HOST_TOOLS_DIR}/tools/platform-sim/platform-sim)
set(_host_targets fh_release)
set(_host_programs ${FH_HOST_RELEASE_TOOL})
if(FH_PLATFORM_SIM)
  list(APPEND _host_targets platform_sim)
  list(APPEND _host_programs ${FH_HOST_PLATFORM_SIM})
endif()
ExternalProject_Add(fh_host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${FH_HOST_TOOLS_DIR}
  # Unoptimised and without debug information: test tools, which compile in
  # about 60% of the time of an optimised build.
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-O0 -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DFH_BACKEND_ONLY=ON
             -DFH_PLATFORM_SIM=${FH_PLATFORM_SIM}
  # The host compilers, whatever the cross build was given.
  CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH= -DCMAKE_C_COMPILER:FILEPATH=cc
                   -DCMAKE_CXX_COMPILER:FILEPATH=c++
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${_host_targets} --parallel 4
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${_host_programs}
  INSTALL_COMMAND ""
  TEST_COMMAND "")
