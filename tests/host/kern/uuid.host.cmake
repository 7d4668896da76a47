# UUID generation, with the kernel support library's arc4random over its entropy stand-in.
vorlix_host_test(uuid_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uuid_test.cc ${VORLIX_ROOT}/sys/kern/kern_uuid.cc
  LIBS kernsupport)
