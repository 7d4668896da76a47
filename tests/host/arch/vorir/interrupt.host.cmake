vorlix_host_test(vorir_interrupt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interrupt_test.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/interrupt.cc
          ${VORLIX_ROOT}/sys/kern/subr_evcnt.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/intr_hooks.cc)
