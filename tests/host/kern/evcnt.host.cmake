vorlix_host_test(evcnt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/evcnt_test.cc ${VORLIX_ROOT}/sys/kern/subr_evcnt.cc)
