# The soft-dependency core and clean-up over real host LWPs, with the file system
# around it as recording doubles; pool_get wrapped so a test can run another LWP in the
# middle of a record's allocation.
vorlix_host_test(softdep_core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/softdep_core_test.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/ffs_softdep.cc ${VORLIX_ROOT}/sys/ufs/ffs/ffs_softdep_flush.cc
    ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc)
target_include_directories(softdep_core_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
target_link_options(softdep_core_test PRIVATE -Wl,--wrap=_ZN2vx8pool_getEPNS_4poolEi)
