# CI runs on the same machine every time, so ccache's store survives between
# runs and turns a full rebuild into mostly cache hits.
find_program(FH_CCACHE ccache)
if(FH_CCACHE)
  # Files that use a precompiled header are only cached with these relaxed
  # checks: the header is made just before its users compile (mtime, ctime),
  # and GCC itself checks the macros it was made with (pch_defines). No source
  # of the project reads __DATE__ or __TIME__ (time_macros).
  set(FH_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${FH_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${FH_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${FH_CCACHE_LAUNCHER})
endif()
