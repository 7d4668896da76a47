vorlix_host_test(clock_subr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_subr_test.cc ${VORLIX_ROOT}/sys/dev/clock_subr.cc)
