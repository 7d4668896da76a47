vorlix_host_test(mips_syscall_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/syscall_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/syscall.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/userret.cc)
