# The serial driver's terminal half over the simulator's 16550 and the terminal layer.
vorlix_host_test(com_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cc
  ${VORLIX_ROOT}/sys/dev/ic/com.cc ${VORLIX_ROOT}/sys/dev/isa/com_isa.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/p4032_com_mainbus.cc ${VORLIX_ROOT}/sys/dev/ic/com_console.cc
  ${VORLIX_ROOT}/sys/dev/cnmagic.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS vxtty vxproc vorirsim)
