vorlix_host_test(ntp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ntp_test.cc LIBS vxclock)
