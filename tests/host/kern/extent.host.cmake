vorlix_host_test(extent_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/extent_test.cc ${VORLIX_ROOT}/sys/kern/subr_extent.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/kern_malloc.cc)
