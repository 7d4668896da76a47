# Activation records: virtual processors, upcall records and their queue, with the MIPS
# machine context and the stacks over host user memory.
vorlix_host_test(sa_upcall_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa_upcall_test.cc ${VORLIX_ROOT}/sys/kern/kern_sa_upcall.cc
    ${VORLIX_ROOT}/sys/kern/kern_sa_stack.cc ${VORLIX_ROOT}/sys/arch/mips/mips/sig_machdep.cc
    ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
