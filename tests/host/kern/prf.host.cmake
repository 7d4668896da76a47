set(VORLIX_PRF_SOURCES
  ${VORLIX_ROOT}/sys/kern/subr_prf.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf_tty.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
  ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc
  ${VORLIX_ROOT}/sys/kern/subr_log.cc)
vorlix_host_test(prf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prf_test.cc ${VORLIX_PRF_SOURCES})
vorlix_host_test(prf_panic_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prf_panic_test.cc ${VORLIX_PRF_SOURCES})
vorlix_host_test(prf_reboot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prf_reboot_test.cc ${VORLIX_ROOT}/sys/kern/kern_reboot.cc)
