# The entropy pool, the entropy sources and the random device.
vorlix_host_test(rndpool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rndpool_test.cc ${VORLIX_ROOT}/sys/dev/rndpool.cc
  LIBS kernsupport)
vorlix_host_test(rnd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rnd_test.cc ${CMAKE_CURRENT_LIST_DIR}/rnd_dev_fakes.cc
    ${VORLIX_ROOT}/sys/dev/rnd.cc ${VORLIX_ROOT}/sys/dev/rndpool.cc
    ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS vxclock vxsubr kernsupport)
