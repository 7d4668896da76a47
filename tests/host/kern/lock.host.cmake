vorlix_host_test(lock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_test.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc)
