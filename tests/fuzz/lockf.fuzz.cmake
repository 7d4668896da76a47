# Lock requests of any ranges: no user-made panic, ordered and disjoint locks, no leak.
vorlix_fuzz_target(lockf_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/lockf_fuzz.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc)
