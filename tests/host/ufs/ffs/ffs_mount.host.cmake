# Mounting, in-core inodes, the block map and file data of builder images on the RAM test
# disk, over the booted VM (the page cache), the VFS layer and the buffer cache. Defined
# at the end of the directory, once the VM fragments have named their sources.
function(vorlix_ffs_mount_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  set(src ${ffs_kernel_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${VORLIX_ROOT}/sys/kern/kern_timeout.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(ffs_mount_test
    SOURCES ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_mount_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport)
  target_include_directories(ffs_mount_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_ffs_mount_test)

# What a mount reads of a superblock, under libFuzzer for a short seeded time.
set(ffs_mount_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ffs_mount)
file(MAKE_DIRECTORY ${ffs_mount_fuzz_dir})
add_test(NAME fuzz_ffs_mount
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/ffs-mount-seeds.sh $<TARGET_FILE:ffsimg> seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ffs_mount_fuzz seeds 20 -max_len=8200"
  WORKING_DIRECTORY ${ffs_mount_fuzz_dir})
set_tests_properties(fuzz_ffs_mount PROPERTIES LABELS fuzz TIMEOUT 120)
