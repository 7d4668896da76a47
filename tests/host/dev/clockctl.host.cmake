vorlix_host_test(clockctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/clockctl_test.cc ${VORLIX_ROOT}/sys/dev/clockctl.cc
    ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
  LIBS vxclock)
