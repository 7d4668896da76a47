# ptrace over the signal world, its address space and machine hooks scripted in the test.
vorlix_host_test(ptrace_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ptrace_test.cc ${VORLIX_ROOT}/sys/kern/sys_process.cc
    ${VORLIX_ROOT}/sys/kern/kern_synch.cc ${VORLIX_ROOT}/sys/kern/kern_ras.cc
  LIBS vxsig vxproc vxsubr)
