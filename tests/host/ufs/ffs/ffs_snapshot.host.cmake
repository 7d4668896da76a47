# Snapshot routines that need no mounted world: the pointer accessors.
vorlix_host_test(ffs_snapshot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_snapshot_test.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_snapshot.cc)
