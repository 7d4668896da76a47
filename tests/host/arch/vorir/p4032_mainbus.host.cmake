vorlix_host_test(vorir_p4032_mainbus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p4032_mainbus_test.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_mainbus.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/vtpbc_mainbus.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/mainbus_subr.cc)
