include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
vorlix_host_test(msgbuf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbuf_test.cc LIBS vx_printing)
