# Disk wedges over the RAM test disk, on the VFS core's device vnodes and the buffer
# cache's completions.
include(${VORLIX_ROOT}/tests/host/kern/vfs_sources.cmake)
set(dk_test_vfs_src ${vxvfs_src})
list(FILTER dk_test_vfs_src EXCLUDE REGEX "vfs_nocache\\.cc$")
vorlix_host_test(dk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dk_test.cc ${VORLIX_ROOT}/sys/dev/dkwedge/dk.cc
    ${VORLIX_ROOT}/sys/kern/vfs_bio.cc ${VORLIX_ROOT}/sys/kern/vfs_syncer.cc
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/tests/common/ramdisk.cc
    ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/sys/kern/subr_bufq.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/subr_autoconf.cc ${VORLIX_ROOT}/sys/kern/kern_physio.cc
    ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${dk_test_vfs_src}
  LIBS vxclock)
target_include_directories(dk_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
