# The 53c8xx driver's common layer over a register file.
vorlix_host_test(siop_common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common_test.cc ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc
    ${CMAKE_CURRENT_LIST_DIR}/siop_fakes.cc
  LIBS kernsupport)
target_include_directories(siop_common_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)

# Script memory and the reselection switches over a plain page; the command blocks.
vorlix_host_test(siop_sw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_sw_test.cc ${VORLIX_ROOT}/sys/dev/ic/siop_sw.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_cbd.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc ${CMAKE_CURRENT_LIST_DIR}/siop_fakes.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_script.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS kernsupport)
target_include_directories(siop_sw_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
