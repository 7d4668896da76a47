# Runs the simulator twice on the same image and input and fails unless both console
# transcripts are identical and complete.
foreach(run 1 2)
  execute_process(COMMAND ${SIM} --deterministic --quiet --max-insns 100000000
      --console-in ${INPUT} --console-out ${OUT}.${run} ${IMAGE}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "run ${run} ended with status ${rc}")
  endif()
  file(READ ${OUT}.${run} out${run})
endforeach()
if(NOT out1 STREQUAL out2)
  message(FATAL_ERROR "the two runs differ:\n${out1}\n---\n${out2}")
endif()
if(NOT out1 MATCHES "z 0x[0-9a-f]+\r?\n\\. 0x[0-9a-f]+\r?\nPASS")
  message(FATAL_ERROR "incomplete transcript:\n${out1}")
endif()
