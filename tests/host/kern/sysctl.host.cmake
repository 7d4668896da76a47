vorlix_host_lib(sysctl_engine
  ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/kern_lock.cc
  ${CMAKE_CURRENT_LIST_DIR}/sysctl_lwp.cc)

vorlix_host_test(sysctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysctl_test.cc
  LIBS sysctl_engine)

vorlix_host_test(sysctl_nodes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysctl_nodes_test.cc ${VORLIX_ROOT}/sys/kern/init_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc ${VORLIX_ROOT}/sys/dev/cnmagic.cc
    ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/sys/kern/kern_fork.cc
  LIBS sysctl_engine vxclock)
