vorlix_host_test(bufq_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bufq_test.cc ${CMAKE_CURRENT_LIST_DIR}/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/subr_bufq.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc)
target_include_directories(bufq_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
