vorlix_host_test(mm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mm_test.cc ${VORLIX_ROOT}/sys/dev/mm.cc)
