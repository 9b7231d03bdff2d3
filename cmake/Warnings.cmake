# Warnings for the project's own targets (not for GoogleTest's), and
# PELORIN_WERROR to make them errors, as the test command does.
#
# Not in the set: -Wsign-conversion (which Clang's -Wconversion implies, so
# it is turned off again there), for the int indices the tests and tools
# use into vectors; the module itself would meet it. Nor -Wnull-dereference,
# whose findings come and go with the optimiser's inlining.
option(PELORIN_WERROR "Treat the warnings of the project's own targets as errors" OFF)

set(PELORIN_WARNINGS
    -Wall -Wextra -Wpedantic -Wshadow -Wno-unused-parameter -Wunused -Wconversion -Wdouble-promotion
    -Wcast-align -Wformat=2 -Wimplicit-fallthrough
    $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual>)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND PELORIN_WARNINGS -Wno-sign-conversion)
endif()
if(PELORIN_WERROR)
  list(APPEND PELORIN_WARNINGS -Werror)
endif()

function(pelorin_warnings target)
  target_compile_options(${target} PRIVATE ${PELORIN_WARNINGS})
endfunction()
