# Raw device I/O over a recording driver.
vorlix_host_test(physio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physio_test.cc ${VORLIX_ROOT}/sys/kern/kern_physio.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc)
