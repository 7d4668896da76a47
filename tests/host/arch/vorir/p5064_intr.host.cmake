vorlix_host_test(vorir_p5064_intr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p5064_intr_test.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_intr.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_isa_irqmap.cc
          ${VORLIX_ROOT}/sys/kern/subr_evcnt.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/intr_hooks.cc
  LIBS vorirsim)
