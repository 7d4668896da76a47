# Names and times of the FAT file system.
vorlix_host_test(msdosfs_conv_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msdosfs_conv_test.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_conv.cc)

# The boot-sector checks and the FAT layer over a disk held in memory, against the tools.
vorlix_host_test(msdosfs_fat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msdosfs_fat_test.cc ${CMAKE_CURRENT_LIST_DIR}/fat_disk.cc ${CMAKE_CURRENT_LIST_DIR}/fat_tools.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_fat.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_bpb.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_dirscan.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_conv.cc)
target_include_directories(msdosfs_fat_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The FAT mount fuzz target for a short seeded time (the fuzzing flavour).
set(msdosfs_mount_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/msdosfs_mount)
file(MAKE_DIRECTORY ${msdosfs_mount_fuzz_dir})
add_test(NAME fuzz_msdosfs_mount
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/msdosfs-mount-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/msdosfs_mount_fuzz seeds 20 -max_len=65536"
  WORKING_DIRECTORY ${msdosfs_mount_fuzz_dir})
set_tests_properties(fuzz_msdosfs_mount PROPERTIES LABELS fuzz TIMEOUT 120)

# Directory clusters through the name search and create, under libFuzzer.
set(msdosfs_dir_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/msdosfs_dir)
file(MAKE_DIRECTORY ${msdosfs_dir_fuzz_dir})
add_test(NAME fuzz_msdosfs_dir
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/msdosfs-dir-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/msdosfs_dir_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${msdosfs_dir_fuzz_dir})
set_tests_properties(fuzz_msdosfs_dir PROPERTIES LABELS fuzz TIMEOUT 120)
