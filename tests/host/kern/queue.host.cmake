vorlix_host_test(queue_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/queue_test.cc)
