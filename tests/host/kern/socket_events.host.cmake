# Poll and the kqueue filters of sockets over the real socket buffers and mbufs.
vorlix_host_test(socket_events_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_events_test.cc
  LIBS vxproc vxsubr)
