vorlix_host_test(com_console_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_console_test.cc
  ${VORLIX_ROOT}/sys/dev/ic/com_console.cc ${VORLIX_ROOT}/sys/dev/cons.cc
  ${VORLIX_ROOT}/sys/dev/cnmagic.cc ${VORLIX_ROOT}/sys/kern/subr_prf.cc
  ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc ${VORLIX_ROOT}/sys/kern/subr_log.cc
  LIBS vorirsim)
