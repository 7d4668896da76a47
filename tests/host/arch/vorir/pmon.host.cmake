vorlix_host_test(vorir_pmon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pmon_test.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/pmon.cc)
