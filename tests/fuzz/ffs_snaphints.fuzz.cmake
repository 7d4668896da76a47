# A snapshot's hint list from the disk: its count within bounds, its search in bounds and
# exact on an ordered list.
vorlix_fuzz_target(ffs_snaphints_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ffs_snaphints_fuzz.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_snaphints.cc)
