include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
vorlix_host_test(rootconf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rootconf_test.cc ${CMAKE_CURRENT_LIST_DIR}/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/kern_rootconf.cc ${VORLIX_ROOT}/sys/kern/subr_autoconf.cc
    ${VORLIX_ROOT}/sys/kern/subr_devsw.cc
    ${VORLIX_ROOT}/sys/arch/vorir/compile/P5064/devsw.cc
    ${VORLIX_ROOT}/sys/arch/vorir/compile/P5064/ioconf.cc
    ${VORLIX_ROOT}/sys/arch/vorir/compile/P5064/rootconf.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/ioconf_common.cc ${VORLIX_ROOT}/sys/dev/clockctl.cc
    ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc ${VORLIX_ROOT}/sys/kern/kern_descrip_dev.cc
    ${CMAKE_CURRENT_LIST_DIR}/table_driver_fakes.cc
  LIBS vx_printing vxclock)
target_include_directories(rootconf_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
