vorlix_host_test(mips_identify_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/identify_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/mips_identify.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cpu_table.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cache.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cache_ops.cc
  LIBS sysctl_engine)
