# The buffer cache over the test file system on the RAM test disk.
set(vxbio_src ${vxvfs_src})
list(FILTER vxbio_src EXCLUDE REGEX "vfs_nocache\\.cc$")
vorlix_host_test(vfs_bio_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_bio_test.cc ${VORLIX_ROOT}/sys/kern/vfs_bio.cc ${VORLIX_ROOT}/sys/kern/vfs_syncer.cc ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc
    ${VORLIX_ROOT}/tests/common/ramdisk.cc ${vxbio_src})
target_include_directories(vfs_bio_test PRIVATE ${VORLIX_ROOT}/tests)
