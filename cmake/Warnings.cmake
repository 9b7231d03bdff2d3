# Warnings for the project's own targets (not for GoogleTest's).
function(pelorin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wno-unused-parameter)
endfunction()
