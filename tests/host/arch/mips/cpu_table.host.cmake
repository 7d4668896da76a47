vorlix_host_test(mips_cpu_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpu_table_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cpu_table.cc)
