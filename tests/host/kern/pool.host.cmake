vorlix_host_test(pool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pool_test.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc)
