# AddressSanitizer and UndefinedBehaviorSanitizer for every target, the
# module included, when PELORIN_SANITIZE is on. Any finding fails the run.
option(PELORIN_SANITIZE "Build everything with ASan and UBSan" OFF)
if(PELORIN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
