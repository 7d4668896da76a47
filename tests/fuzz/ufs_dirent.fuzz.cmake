# Directory blocks from disk under the entry check, walked as lookup walks them.
vorlix_fuzz_target(ufs_dirent_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ufs_dirent_fuzz.cc ${VORLIX_ROOT}/sys/ufs/ufs/ufs_dirent.cc)

