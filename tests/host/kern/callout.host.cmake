vorlix_host_test(callout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/callout_test.cc LIBS vxclock)
