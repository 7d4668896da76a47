vorlix_host_test(mips_dump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dump_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/mips_dump.cc
  LIBS kernsupport)
