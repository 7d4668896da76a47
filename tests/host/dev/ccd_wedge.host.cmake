# The concatenated disk striped over two wedges of the RAM test disk.
include(${VORLIX_ROOT}/tests/host/dev/pseudo_disk_sources.cmake)
vorlix_host_test(ccd_wedge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccd_wedge_test.cc ${VORLIX_ROOT}/sys/dev/ccd.cc
    ${VORLIX_ROOT}/sys/dev/dkwedge/dk.cc ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc
    ${VORLIX_ROOT}/tests/common/ramdisk.cc ${pseudo_disk_src}
  LIBS vxclock)
target_include_directories(ccd_wedge_test PRIVATE ${VORLIX_ROOT}/tests
  ${VORLIX_ROOT}/tests/host/kern)
