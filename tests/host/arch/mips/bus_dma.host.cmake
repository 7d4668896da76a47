vorlix_host_test(mips_bus_dma_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_dma_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/bus_dma.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_dma.cc
          ${VORLIX_ROOT}/sys/dev/isa/isadma_bounce.cc
          ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc
          ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
          ${VORLIX_ROOT}/sys/kern/uipc_domain.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/pmap.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/pmap_bootstrap.cc
          ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
          ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  LIBS sysctl_engine vxclock)
