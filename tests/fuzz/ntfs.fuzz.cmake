# NTFS records, compression units and directory indexes under libFuzzer.
vorlix_fuzz_target(ntfs_record_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ntfs_record_fuzz.cc ${VORLIX_ROOT}/sys/fs/ntfs/ntfs_subr.cc)
vorlix_fuzz_target(ntfs_decomp_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ntfs_decomp_fuzz.cc ${VORLIX_ROOT}/sys/fs/ntfs/ntfs_compr.cc)
vorlix_fuzz_target(ntfs_index_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ntfs_index_fuzz.cc ${VORLIX_ROOT}/sys/fs/ntfs/ntfs_subr.cc)
