vorlix_host_test(ksyms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ksyms_test.cc ${VORLIX_ROOT}/sys/kern/kern_ksyms.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc)
# The image's own symbols are the golden figures: the test reads the built P-5064 kernel.
target_compile_definitions(ksyms_test PRIVATE
  VORLIX_TEST_NM="${VORLIX_CROSS_PREFIX}nm"
  VORLIX_TEST_IMAGE="${VORLIX_TARGET_DIR}/sys/vorlix-P5064")

# The symbol-table reader under libFuzzer for a short seeded time (the fuzzing flavour's build).
set(ksyms_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ksyms)
file(MAKE_DIRECTORY ${ksyms_fuzz_dir})
add_test(NAME fuzz_ksyms
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ksyms-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ksyms_fuzz seeds 30 -max_len=4096"
  WORKING_DIRECTORY ${ksyms_fuzz_dir})
set_tests_properties(fuzz_ksyms PROPERTIES LABELS fuzz TIMEOUT 200)
