# GNU gold (part of binutils) links the project's programs in less than half
# the time of the default linker: a test program with its debug information
# took 2.3 s of CPU with ld.bfd and 0.9 s with gold, and each build links
# dozens of them. (Gold has no PE/COFF output: not for Windows.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold FH_LINKER_GOLD)
  if(FH_LINKER_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

# The mingw-w64 build links with LLVM's lld (its MinGW mode): GNU ld took
# 11-70 s per test program of the Windows build, most of it in its handling
# of the many sections of the static libraries, and lld takes a fraction of
# a second. Debian's mingw-w64 GCC is configured with its own ld and ignores
# -fuse-ld, so a specs file names the linker the driver runs instead of
# collect2 (lld takes collect2's arguments and ignores its LTO plugin ones;
# it cannot read GCC's LTO objects, which this build does not make).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND WIN32)
  find_program(FH_LLD ld.lld)
  if(FH_LLD)
    set(FH_LLD_SPECS ${CMAKE_BINARY_DIR}/lld.specs)
    file(CONFIGURE OUTPUT ${FH_LLD_SPECS} CONTENT "*linker:\n${FH_LLD}\n\n")
    include(CheckLinkerFlag)
    check_linker_flag(CXX -specs=${FH_LLD_SPECS} FH_LINKER_LLD)
    if(FH_LINKER_LLD)
      add_link_options(-specs=${FH_LLD_SPECS})
    endif()
  endif()
endif()
