vorlix_host_test(lockf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lockf_test.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc)
