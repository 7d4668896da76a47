# Runs the target test image on the simulated board.
if(TARGET vorir-sim)
  add_test(NAME target_p5064
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_target.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-test --test-control)
  set_tests_properties(target_p5064 PROPERTIES LABELS target TIMEOUT 300)
  # The same cases on a board whose R5000 has a 1 MB secondary cache enabled.
  add_test(NAME target_p5064_secondary_cache
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_target.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-test --test-control --cpu-config 0x005016f3)
  set_tests_properties(target_p5064_secondary_cache PROPERTIES LABELS target TIMEOUT 300)
  # Without a floating-point unit: the FP cases expect SIGILL and the run goes on.
  add_test(NAME target_p5064_no_fpu
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_target.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-test --test-control --no-fpu)
  set_tests_properties(target_p5064_no_fpu PROPERTIES LABELS target TIMEOUT 300)
endif()
