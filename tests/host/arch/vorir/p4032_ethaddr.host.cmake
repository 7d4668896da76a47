vorlix_host_test(vorir_p4032_ethaddr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p4032_ethaddr_test.cc
          ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_ethaddr.cc)
