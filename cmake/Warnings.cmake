# fh_warnings(target): the project's warning set, applied to our own targets
# only (third-party sources such as GoogleTest keep their own flags).
function(fh_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(FH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
