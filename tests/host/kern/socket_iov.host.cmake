# The socket calls' iovec arrays, over the descriptor layer.
vorlix_host_test(socket_iov_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_iov_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
target_include_directories(socket_iov_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
