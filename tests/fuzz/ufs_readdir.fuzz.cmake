# Directory bytes from disk as readdir hands them out: the old-format swap and the cookies.
vorlix_fuzz_target(ufs_readdir_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ufs_readdir_fuzz.cc ${VORLIX_ROOT}/sys/ufs/ufs/ufs_dirent.cc)
