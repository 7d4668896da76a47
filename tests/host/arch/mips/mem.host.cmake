vorlix_host_test(mips_mem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mem_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/mem.cc
          ${VORLIX_ROOT}/sys/dev/mm.cc
          ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc)
