vorlix_host_test(pcib_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcib_test.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_pcib.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_isa_irqmap.cc
  LIBS vorirsim)
