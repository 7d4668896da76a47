vorlix_host_test(prop_sleep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prop_sleep_test.cc ${VORLIX_ROOT}/sys/kern/subr_prop.cc)
