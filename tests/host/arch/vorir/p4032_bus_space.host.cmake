vorlix_host_test(vorir_p4032_bus_space_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p4032_bus_space_test.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_bus_space.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_dma.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/vtpbc.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/bus_dma.cc
          ${VORLIX_ROOT}/tests/host/arch/vorir/dma_kva_standin.cc
          ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
         
          ${VORLIX_ROOT}/sys/kern/subr_extent.cc
          ${VORLIX_ROOT}/sys/kern/subr_pool.cc
          ${VORLIX_ROOT}/sys/kern/kern_malloc.cc)
