vorlix_host_test(cons_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cons_test.cc ${VORLIX_ROOT}/sys/dev/cons.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf.cc ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc
  ${VORLIX_ROOT}/sys/kern/subr_log.cc)
vorlix_host_test(cnmagic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cnmagic_test.cc ${VORLIX_ROOT}/sys/dev/cnmagic.cc)
