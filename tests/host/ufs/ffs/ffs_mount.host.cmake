# Mounting, in-core inodes, the block map and file data of builder images on the RAM test
# disk, over the booted VM (the page cache), the VFS layer and the buffer cache. Defined
# at the end of the directory, once the VM fragments have named their sources.
function(vorlix_ffs_mount_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  set(src ${ffs_kernel_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(ffs_mount_test
    SOURCES ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_mount_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools)
  target_include_directories(ffs_mount_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_ffs_mount_test)
