# Warnings are set per target so third-party code is never held to them.
function(hy_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wimplicit-fallthrough)
  if(HY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
