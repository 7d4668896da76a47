vorlix_host_test(vorir_dma_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dma_test.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_dma.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/bus_dma.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/bus_dma_fallback.cc
          ${VORLIX_ROOT}/sys/dev/isa/isadma_fallback.cc)
