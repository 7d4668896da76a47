# The concatenated disk over test component disks, opened through the test file system.
include(${VORLIX_ROOT}/tests/host/dev/pseudo_disk_sources.cmake)
vorlix_host_test(ccd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ccd_test.cc ${VORLIX_ROOT}/sys/dev/ccd.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc ${pseudo_disk_src}
  LIBS vxclock)
target_include_directories(ccd_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
