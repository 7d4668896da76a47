vorlix_host_test(mips_userret_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/userret_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/userret.cc)
