# The fast-file-system image builder and checker (host tools, no kernel code).
add_executable(ffs_tools_test ${CMAKE_CURRENT_LIST_DIR}/ffs_tools_test.cc)
target_link_libraries(ffs_tools_test PRIVATE ffstools GTest::gtest_main)
target_compile_options(ffs_tools_test PRIVATE -Wall)
add_test(NAME ffs_tools_test COMMAND ffs_tools_test --gtest_brief=1)
set_tests_properties(ffs_tools_test PROPERTIES LABELS host TIMEOUT 300)

# The command-line tools end to end: a host tree with a manifest, the printed manifests
# compared line by line, and the checker's exit codes.
add_test(NAME ffs_tools_cli
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/cli_test.sh $<TARGET_FILE:ffsimg> $<TARGET_FILE:ffscheck>)
set_tests_properties(ffs_tools_cli PROPERTIES LABELS host TIMEOUT 120)

# The checker under libFuzzer for a short seeded time (the fuzzing flavour's build).
set(ffscheck_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ffscheck)
file(MAKE_DIRECTORY ${ffscheck_fuzz_dir})
add_test(NAME fuzz_ffscheck
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/ffscheck-seeds.sh $<TARGET_FILE:ffsimg> seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ffscheck_fuzz seeds 30 -max_len=90000 -rss_limit_mb=2048"
  WORKING_DIRECTORY ${ffscheck_fuzz_dir})
set_tests_properties(fuzz_ffscheck PROPERTIES LABELS fuzz TIMEOUT 200)
