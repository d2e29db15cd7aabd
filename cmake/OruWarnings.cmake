# Project code builds with warnings as errors; third-party code (GoogleTest) does not.
function(oru_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-unused-parameter)
endfunction()
