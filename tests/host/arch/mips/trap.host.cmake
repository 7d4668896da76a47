vorlix_host_test(mips_trap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trap_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/trap.cc)
