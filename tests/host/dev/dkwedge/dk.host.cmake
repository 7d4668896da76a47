# Disk wedges over the RAM test disk as parent.
include(${VORLIX_ROOT}/tests/host/dev/pseudo_disk_sources.cmake)
vorlix_host_test(dk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dk_test.cc ${VORLIX_ROOT}/sys/dev/dkwedge/dk.cc
    ${VORLIX_ROOT}/tests/common/ramdisk.cc ${pseudo_disk_src}
  LIBS vxclock)
target_include_directories(dk_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
