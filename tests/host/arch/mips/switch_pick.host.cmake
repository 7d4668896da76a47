vorlix_host_test(mips_switch_pick_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/switch_pick_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/vm_machdep.cc)
