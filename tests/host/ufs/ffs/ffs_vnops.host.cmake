# The inode vnode operations on builder images over the RAM test disk, with the image
# checker in-process. Defined at the end of the directory, as the mount test is.
function(vorlix_ffs_vnops_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  set(src ${ffs_kernel_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${VORLIX_ROOT}/sys/kern/kern_timeout.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(ffs_vnops_test
    SOURCES ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_vnops_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport)
  target_include_directories(ffs_vnops_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_ffs_vnops_test)


# Readdir's walks over directory bytes (the fuzzing flavour), for a short seeded time; the
# directory-entry seeds serve (their first byte is taken as the starting offset).
set(ufs_readdir_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ufs_readdir)
file(MAKE_DIRECTORY ${ufs_readdir_fuzz_dir})
add_test(NAME fuzz_ufs_readdir
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ufs-dirent-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ufs_readdir_fuzz seeds 20 -max_len=4097"
  WORKING_DIRECTORY ${ufs_readdir_fuzz_dir})
set_tests_properties(fuzz_ufs_readdir PROPERTIES LABELS fuzz TIMEOUT 120)
