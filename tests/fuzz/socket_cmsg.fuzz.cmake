# Control messages and socket names as user space hands them in.
vorlix_fuzz_target(socket_cmsg_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/socket_cmsg_fuzz.cc ${VORLIX_ROOT}/sys/kern/uipc_cmsg.cc)
