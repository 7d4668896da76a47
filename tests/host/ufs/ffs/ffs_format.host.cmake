# The fast file system's on-disk layer against the project's image builder.
include(${VORLIX_ROOT}/tests/host/kern/prf_sources.cmake)
vorlix_host_test(ffs_subr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_subr_test.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_tables.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/ffs_subr.cc
  LIBS vx_printing ffstools)

# The superblock tests under libFuzzer for a short seeded time (the fuzzing flavour).
set(ffs_sb_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ffs_superblock)
file(MAKE_DIRECTORY ${ffs_sb_fuzz_dir})
add_test(NAME fuzz_ffs_superblock
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/ffs-superblock-seeds.sh $<TARGET_FILE:ffsimg> seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ffs_superblock_fuzz seeds 20 -max_len=1400"
  WORKING_DIRECTORY ${ffs_sb_fuzz_dir})
set_tests_properties(fuzz_ffs_superblock PROPERTIES LABELS fuzz TIMEOUT 120)
