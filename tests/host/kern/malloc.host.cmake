vorlix_host_test(malloc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/malloc_test.cc ${VORLIX_ROOT}/sys/kern/kern_malloc.cc)
