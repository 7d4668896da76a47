vorlix_host_test(uio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uio_test.cc ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc
  LIBS vxsubr)
