vorlix_host_test(prop_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prop_test.cc ${VORLIX_ROOT}/sys/kern/subr_prop.cc
    ${VORLIX_ROOT}/sys/kern/kern_malloc.cc)
