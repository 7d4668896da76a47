# The capture filter machine (nothing but itself).
vorlix_host_test(bpf_filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpf_filter_test.cc ${VORLIX_ROOT}/sys/net/bpf_filter.cc)
target_include_directories(bpf_filter_test PRIVATE ${VORLIX_ROOT}/tests/common)

set(bpf_filter_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/bpf_filter)
file(MAKE_DIRECTORY ${bpf_filter_fuzz_dir})
add_test(NAME fuzz_bpf_filter
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/bpf-filter-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/bpf_filter_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${bpf_filter_fuzz_dir})
set_tests_properties(fuzz_bpf_filter PROPERTIES LABELS fuzz TIMEOUT 120)
