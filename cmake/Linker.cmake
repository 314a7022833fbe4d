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
