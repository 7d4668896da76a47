# Raw sockets over the socket layer of the process world (whose sources include them).
vorlix_host_test(raw_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/raw_test.cc
  ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
