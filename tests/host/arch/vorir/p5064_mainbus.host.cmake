vorlix_host_test(p5064_mainbus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p5064_mainbus_test.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_mainbus.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/autoconf.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/vtpbc_mainbus.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/mainbus_subr.cc)
