# Tests of the Windows build run under Wine: a prefix of their own in the
# build tree (nothing touches ~/.wine), no debug chatter, the toolchain's
# runtime DLLs on the search path, and no offer to install Mono or Gecko.
# Wine's debugger is kept from starting: after it a crashed program exits 0.
# A first test starts a wineserver that outlives its clients by 30 s (a
# program then starts in ~0.1 s instead of ~0.7 s) and every other test
# requires it; one still running from a run a moment ago (wineserver's
# status 2) serves as well.
#
# The C++ runtime is linked as DLLs (libstdc++-6, libgcc_s_seh-1,
# libwinpthread-1): a static libstdc++ in C++23 defines
# std::type_info::operator== twice (GCC PR 110572), and the other way out,
# --allow-multiple-definition, would let the linker silently pick one of any
# two clashing definitions of our own too.
find_program(FH_WINESERVER NAMES wineserver wineserver64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE _winpthread OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(_libstdcxx_dir ${_libstdcxx} DIRECTORY)
get_filename_component(_winpthread_dir ${_winpthread} DIRECTORY)
if(NOT EXISTS ${_libstdcxx} OR NOT EXISTS ${_winpthread})
  message(FATAL_ERROR "the mingw-w64 runtime DLLs were not found (${_libstdcxx}, ${_winpthread})")
endif()
# One folder of them, so the search path has one entry (Wine sees the Linux
# root as drive Z:).
set(FH_RUNTIME_DLLS ${CMAKE_BINARY_DIR}/runtime-dlls)
file(GLOB _runtime_dlls ${_libstdcxx_dir}/libstdc++-6.dll ${_libstdcxx_dir}/libgcc_s_seh-1.dll ${_winpthread})
file(COPY ${_runtime_dlls} DESTINATION ${FH_RUNTIME_DLLS})
set(FH_TEST_ENVIRONMENT
  "WINEPREFIX=${CMAKE_BINARY_DIR}/wine"
  "WINEDEBUG=-all"
  "WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe="
  "WINEPATH=Z:${FH_RUNTIME_DLLS}")

# The server and the programs Wine starts with it (services.exe, explorer.exe)
# would inherit this test's output and keep ctest waiting until they end, 30 s
# later: their output goes to a file, shown when the start fails.
add_test(NAME wine_server
  COMMAND sh -c "mkdir -p \"$WINEPREFIX\" && log=\"$WINEPREFIX/server-start.log\" && { \"$0\" -p30 >\"$log\" 2>&1 || [ $? -eq 2 ]; } && /usr/lib/wine/wine64 cmd /c exit >>\"$log\" 2>&1 || { cat \"$log\"; exit 1; }" ${FH_WINESERVER})
set_tests_properties(wine_server PROPERTIES
  FIXTURES_SETUP wine LABELS wine TIMEOUT 300 ENVIRONMENT "${FH_TEST_ENVIRONMENT}")
