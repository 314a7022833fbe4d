# CI runs on the same machine every time, so ccache's store survives between
# runs and turns a full rebuild into mostly cache hits.
find_program(FH_CCACHE ccache)
if(FH_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${FH_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${FH_CCACHE})
endif()
