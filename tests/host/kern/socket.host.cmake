# The socket layer over the real mbufs, pools and process layer: socket buffers and
# connection queues, the life cycle, send and receive, and local sockets.
vorlix_host_lib(vxsock
  ${VORLIX_ROOT}/sys/kern/uipc_socket.cc
  ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_usrreq.cc
  ${VORLIX_ROOT}/sys/kern/sys_socket.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_domain.cc
  ${VORLIX_ROOT}/sys/kern/net_fallback.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
  ${CMAKE_CURRENT_LIST_DIR}/socket_malloc_types.cc)
target_link_libraries(vxsock PUBLIC vxproc)
foreach(t sockbuf_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    LIBS vxsock vxproc vxsubr)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
