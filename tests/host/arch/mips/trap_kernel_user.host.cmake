vorlix_host_test(mips_trap_kernel_user_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trap_kernel_user_test.cc ${CMAKE_CURRENT_LIST_DIR}/user_world.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/trap.cc ${VORLIX_ROOT}/sys/arch/mips/mips/trap_user.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/mips_emul.cc)
