# The fuzz build's time-boxed test: a fresh libFuzzer run of SECONDS from
# CORPUS, its new inputs in FRESH (emptied first), findings under FINDINGS.
# With SEEDS, a file pattern, the files it matches are copied into FRESH
# before the run; with DICT, the run uses that dictionary.
#
#   cmake -DFUZZER=... -DFRESH=... -DCORPUS=... -DFINDINGS=... -DSECONDS=...
#         [-DSEEDS=pattern] [-DDICT=file] -P fresh_run.cmake
file(REMOVE_RECURSE ${FRESH})
file(MAKE_DIRECTORY ${FRESH} ${FINDINGS})
if(SEEDS)
  file(GLOB seeds ${SEEDS})
  file(COPY ${seeds} DESTINATION ${FRESH})
endif()
set(dictionary)
if(DICT)
  set(dictionary -dict=${DICT})
endif()
execute_process(
  COMMAND ${FUZZER} ${FRESH} ${CORPUS} -max_total_time=${SECONDS} -timeout=10
          -rss_limit_mb=2048 -max_len=4096 -artifact_prefix=${FINDINGS}/ -print_final_stats=1 ${dictionary}
  RESULT_VARIABLE status)
file(REMOVE_RECURSE ${FRESH})
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzz run ended with a finding (status ${status}): see ${FINDINGS}")
endif()
