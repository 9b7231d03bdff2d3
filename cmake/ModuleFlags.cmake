# Code generation shared by every target that holds module code.
#
# Both builds compute with SSE2 so that they give the same single-precision
# results and copy samples bit for bit. A 32-bit Windows host may call with a
# stack aligned to 4 bytes only: the functions the host calls realign it on
# entry (SE_ENTRY in frame/module_base.h), so no other function pays for a
# realigned frame. Nothing in the module throws, so it is built without
# exceptions.
function(pelorin_module_flags target)
  target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse -fno-exceptions
                         -fvisibility=hidden -fvisibility-inlines-hidden)
endfunction()

# Every target compiles floating point the same way, tests and host included.
add_compile_options(-msse2 -mfpmath=sse)
