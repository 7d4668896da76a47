vorlix_host_test(hook_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hook_test.cc ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc
  LIBS vxsubr)
