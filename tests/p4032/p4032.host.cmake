# Runs the P-4032 test image on the simulated P-4032 with the test-control device, and
# checks what the printer took.
if(TARGET vorir-sim)
  add_test(NAME target_p4032
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_p4032.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P4032-test)
  set_tests_properties(target_p4032 PROPERTIES LABELS target TIMEOUT 300)
endif()
