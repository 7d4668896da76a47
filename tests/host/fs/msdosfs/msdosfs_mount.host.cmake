# Mounting, reading and writing FAT volumes that mkfs.fat made and mtools filled, on the
# RAM test disk over the FFS tests' world; fsck.fat and mtools judge what was written.
function(vorlix_msdosfs_mount_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  file(GLOB msdosfs_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/fs/msdosfs/*.cc)
  set(src ${ffs_kernel_src} ${msdosfs_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${VORLIX_ROOT}/sys/kern/kern_timeout.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(msdosfs_mount_test
    SOURCES ${VORLIX_ROOT}/tests/host/fs/msdosfs/msdosfs_mount_test.cc
      ${VORLIX_ROOT}/tests/host/fs/msdosfs/msdos_world.cc
      ${VORLIX_ROOT}/tests/host/fs/msdosfs/fat_tools.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport z)
  target_include_directories(msdosfs_mount_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs
    ${VORLIX_ROOT}/tests/host/fs/msdosfs)
  set_tests_properties(msdosfs_mount_test PROPERTIES TIMEOUT 600)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_msdosfs_mount_test)
