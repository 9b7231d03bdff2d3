# Code generation shared by every target that holds module code.
#
# Both builds compute with SSE2 so that they give the same single-precision
# results and copy samples bit for bit. A 32-bit Windows host may call with a
# stack aligned to 4 bytes only: the functions the host calls realign it on
# entry (SE_ENTRY in frame/module_base.h), so no other function pays for a
# realigned frame. Nothing in the module throws, so it is built without
# exceptions.
#
# With GCC the module is also optimised across its files at link time: a step
# event runs through the scan, the step logic, the emission and the pin
# records, which would otherwise be calls from file to file. The objects are
# fat, so that a program linked without it still gets ordinary code. Not in
# the sanitizer builds, whose checks want the code as written, nor with Clang
# (the fuzz build).
function(pelorin_module_flags target)
  target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse -fno-exceptions
                         -fvisibility=hidden -fvisibility-inlines-hidden)
  get_target_property(type ${target} TYPE)
  if(WIN32 AND NOT type STREQUAL "STATIC_LIBRARY")
    # GCC for 32-bit Windows otherwise assumes a 4-byte aligned stack in
    # every function and realigns again wherever it keeps a vector on the
    # stack, taking a register from the scan loop. In the module only the
    # SE_ENTRY functions are entered from outside, and they realign. (The
    # frame archive is left as it is: test programs call into it directly.)
    target_compile_options(${target} PRIVATE -mincoming-stack-boundary=4)
  endif()
  if(WIN32 AND type STREQUAL "STATIC_LIBRARY")
    # The MinGW linker reads the LTO symbols of an archive even in a link
    # without -flto and takes them for second copies of the vtables and
    # inline destructors that a test program compiles itself.
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT PELORIN_SANITIZE)
    target_compile_options(${target} PRIVATE -flto=auto -ffat-lto-objects)
    # Only the module libraries link with it; a test program that links the
    # frame library takes the objects' ordinary code.
    target_link_options(${target} PUBLIC
                        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:-flto=auto>)
  endif()
endfunction()

# Every target compiles floating point the same way, tests and host included.
add_compile_options(-msse2 -mfpmath=sse)
