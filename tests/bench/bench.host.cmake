# The kernel bench runs as a test too, so that a bench image that stops reporting is
# seen; its figures are printed by tools/test-all.sh, not judged.
if(TARGET vorir-sim)
  add_test(NAME kernel_bench
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_bench.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-bench
            ${VORLIX_ROOT}/docs/kernel-bench.md)
  set_tests_properties(kernel_bench PROPERTIES LABELS target TIMEOUT 300)
  # The network bench (tools/net-bench.sh) over a tap in a namespace of its own: the test
  # checks only that figures come out where a tap can be made, and skips (77) elsewhere.
  add_test(NAME net_bench
    COMMAND python3 ${VORLIX_ROOT}/tests/net/bench_peer.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-bench --runs 1 --require)
  set_tests_properties(net_bench PROPERTIES LABELS "target;net" TIMEOUT 300
    SKIP_RETURN_CODE 77)
endif()
