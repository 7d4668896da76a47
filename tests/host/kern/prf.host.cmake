include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
vorlix_host_test(prf_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/prf_test.cc LIBS vx_printing)
vorlix_host_test(prf_panic_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/prf_panic_test.cc LIBS vx_printing)
vorlix_host_test(prf_reboot_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prf_reboot_test.cc ${VORLIX_ROOT}/sys/kern/kern_reboot.cc)
