vorlix_host_test(mips_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cache_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cache.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cache_ops.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/cpu_table.cc)
