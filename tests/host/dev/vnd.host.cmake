# The vnode disk over a test-file-system file mapped onto the RAM test disk; the test
# runs the unit's thread itself.
include(${VORLIX_ROOT}/tests/host/dev/pseudo_disk_sources.cmake)
vorlix_host_test(vnd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vnd_test.cc ${VORLIX_ROOT}/sys/dev/vnd.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc ${VORLIX_ROOT}/tests/common/ramdisk.cc
    ${pseudo_disk_src}
  LIBS vxclock)
target_include_directories(vnd_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
