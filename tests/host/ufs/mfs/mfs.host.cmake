# The memory file system over builder images in (fake) user space and in kernel memory,
# with the image checker in-process. Defined at the end of the directory, as the FFS
# tests are.
function(vorlix_mfs_test)
  file(GLOB mfs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc ${VORLIX_ROOT}/sys/ufs/mfs/*.cc)
  set(src ${mfs_kernel_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${VORLIX_ROOT}/sys/kern/kern_timeout.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/subr_bufq.cc ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc
    ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(mfs_test
    SOURCES ${VORLIX_ROOT}/tests/host/ufs/mfs/mfs_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport)
  target_include_directories(mfs_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs
    ${VORLIX_ROOT}/tests/host/ufs/ffs)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_mfs_test)
