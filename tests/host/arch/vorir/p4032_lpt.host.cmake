vorlix_host_test(vorir_p4032_lpt_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p4032_lpt_test.cc
          ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_lpt.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_lpt_mainbus.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/intr_hooks.cc
          ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc)
