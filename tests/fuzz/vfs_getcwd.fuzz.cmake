# Directory chunks of the working-directory scan: entries checked inside record and chunk.
vorlix_fuzz_target(vfs_getcwd_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/vfs_getcwd_fuzz.cc ${VORLIX_ROOT}/sys/kern/vfs_getcwd_dirent.cc)
