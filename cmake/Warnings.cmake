# fh_warnings(target): the project's warning set, applied to our own targets
# only (third-party sources such as GoogleTest keep their own flags).
function(fh_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(FH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12's optimiser reports copies inside std::string's own moves and
    # appends as out of bounds (GCC bugs 105329, 105651); unity batches show
    # it more of that inlined code. Optimised builds keep these as warnings.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overflow>)
    endif()
  endif()
endfunction()
