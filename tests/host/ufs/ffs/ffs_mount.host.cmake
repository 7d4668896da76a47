# Mounting, in-core inodes, the block map and file data of builder images on the RAM test
# disk, over the VFS layer and the buffer cache.
set(vxffs_src ${vxvfs_src})
list(FILTER vxffs_src EXCLUDE REGEX "vfs_nocache\\.cc$")
file(GLOB vxffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
vorlix_host_test(ffs_mount_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ffs_mount_test.cc ${CMAKE_CURRENT_LIST_DIR}/ffs_world.cc
    ${vxffs_kernel_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio.cc ${VORLIX_ROOT}/sys/kern/vfs_syncer.cc
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/tests/common/ramdisk.cc ${vxffs_src}
  LIBS ffstools)
target_include_directories(ffs_mount_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern
  ${VORLIX_ROOT}/tools/ffs)
