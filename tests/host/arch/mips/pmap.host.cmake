vorlix_host_test(mips_pmap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pmap_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/pmap.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/pmap_bootstrap.cc
          ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
          ${VORLIX_ROOT}/sys/kern/subr_pool.cc)
