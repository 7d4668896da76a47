# What a mount reads from a superblock: the candidate tests, the old-format import and
# the geometry check of the imported copy.
vorlix_fuzz_target(ffs_mount_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ffs_mount_fuzz.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_subr.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/ffs_tables.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_sb_old.cc)
