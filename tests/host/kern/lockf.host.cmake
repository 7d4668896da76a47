vorlix_host_test(lockf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lockf_test.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc)

# Lock requests of any ranges under libFuzzer for a short seeded time (the fuzzing flavour).
set(lockf_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/lockf)
file(MAKE_DIRECTORY ${lockf_fuzz_dir})
add_test(NAME fuzz_lockf
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/lockf-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/lockf_fuzz seeds 20 -max_len=3072"
  WORKING_DIRECTORY ${lockf_fuzz_dir})
set_tests_properties(fuzz_lockf PROPERTIES LABELS fuzz TIMEOUT 120)
