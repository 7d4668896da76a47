vorlix_host_test(time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_test.cc LIBS vxclock)
