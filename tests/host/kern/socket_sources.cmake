# The socket layer and the mbufs under it: the socket system calls are rows of the table.
set(VORLIX_SOCKET_SOURCES
  ${VORLIX_ROOT}/sys/kern/uipc_socket.cc
  ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_usrreq.cc
  ${VORLIX_ROOT}/sys/kern/uipc_syscalls.cc
  ${VORLIX_ROOT}/sys/kern/uipc_cmsg.cc
  ${VORLIX_ROOT}/sys/kern/uipc_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/sys_socket.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_domain.cc
  ${VORLIX_ROOT}/sys/net/raw_cb.cc ${VORLIX_ROOT}/sys/net/raw_usrreq.cc
  ${VORLIX_ROOT}/sys/net/route_ioctl.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc)
