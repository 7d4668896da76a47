# The kernel's superblock tests and geometry check on arbitrary superblock bytes.
vorlix_fuzz_target(ffs_superblock_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ffs_superblock_fuzz.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_subr.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/ffs_tables.cc)
