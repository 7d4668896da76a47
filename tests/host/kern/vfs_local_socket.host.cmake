# Local sockets by path name: the socket layer of vxproc over the VFS core and the test
# file system (the sources of vfs.host.cmake, which sorts before this fragment).
vorlix_host_test(local_socket_path_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_socket_path_test.cc
    ${VORLIX_ROOT}/sys/kern/uipc_usrreq_vfs.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${vxvfs_sched_src}
  LIBS vxproc vxsubr)
target_include_directories(local_socket_path_test PRIVATE ${VORLIX_ROOT}/tests
  ${CMAKE_CURRENT_LIST_DIR})
