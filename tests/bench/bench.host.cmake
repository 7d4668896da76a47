# The kernel bench runs as a test too, so that a bench image that stops reporting is
# seen; its figures are printed by tools/test-all.sh, not judged.
if(TARGET vorir-sim)
  add_test(NAME kernel_bench
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_bench.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-bench
            ${VORLIX_ROOT}/docs/kernel-bench.md)
  set_tests_properties(kernel_bench PROPERTIES LABELS target TIMEOUT 300)
endif()
