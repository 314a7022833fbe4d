# 64-bit Windows, cross-built with Debian's mingw-w64 (the posix thread model:
# std::thread and std::mutex as on Linux) and run under Wine. The libraries
# the build links come from scripts/windows-deps; FH_WINDOWS_DEPS names its
# prefix (default: the cache's `current`).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(FH_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${FH_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FH_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${FH_MINGW_HOST}-windres)
# Static libraries with LLVM's archiver when it is there: binutils' ar and
# ranlib took up to 14 s for one library of this build's objects (a unity
# batch holds thousands of sections), llvm-ar a fraction of a second.
find_program(FH_LLVM_AR NAMES llvm-ar llvm-ar-14)
find_program(FH_LLVM_RANLIB NAMES llvm-ranlib llvm-ranlib-14)
if(FH_LLVM_AR AND FH_LLVM_RANLIB)
  set(CMAKE_AR ${FH_LLVM_AR})
  set(CMAKE_RANLIB ${FH_LLVM_RANLIB})
endif()

if(NOT FH_WINDOWS_DEPS)
  if(DEFINED ENV{FH_WINDOWS_DEPS_CACHE})
    set(FH_WINDOWS_DEPS "$ENV{FH_WINDOWS_DEPS_CACHE}/current")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(FH_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/fernhollow/windows-deps/current")
  else()
    set(FH_WINDOWS_DEPS "$ENV{HOME}/.cache/fernhollow/windows-deps/current")
  endif()
endif()
# The resolved folder, so a later run of scripts/windows-deps with other
# versions does not change a configured tree under it.
file(REAL_PATH "${FH_WINDOWS_DEPS}" FH_WINDOWS_DEPS)
set(FH_WINDOWS_DEPS "${FH_WINDOWS_DEPS}" CACHE PATH "Prefix of the libraries scripts/windows-deps built")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES FH_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${FH_MINGW_HOST} ${FH_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config would otherwise answer with the Linux system's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${FH_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Windows 10 APIs; <windows.h> without its min/max macros. Debug objects of
# the larger test files pass PE/COFF's 32k-section limit without -mbig-obj.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DNOMINMAX -DWIN32_LEAN_AND_MEAN -Wa,-mbig-obj")

# Tests run under Wine (cmake/Wine.cmake sets their environment).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
