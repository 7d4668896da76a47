# Directories of the fast file system over crafted blocks of builder images on the RAM
# test disk. Defined at the end of the directory, as the mount test is.
function(vorlix_ffs_dir_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  set(src ${ffs_kernel_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${VORLIX_ROOT}/sys/kern/kern_timeout.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(ffs_dir_test
    SOURCES ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_dir_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport)
  target_include_directories(ffs_dir_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_ffs_dir_test)

# Directory blocks under the entry check (the fuzzing flavour), for a short seeded time.
set(ufs_dirent_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ufs_dirent)
file(MAKE_DIRECTORY ${ufs_dirent_fuzz_dir})
add_test(NAME fuzz_ufs_dirent
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ufs-dirent-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ufs_dirent_fuzz seeds 20 -max_len=4097"
  WORKING_DIRECTORY ${ufs_dirent_fuzz_dir})
set_tests_properties(fuzz_ufs_dirent PROPERTIES LABELS fuzz TIMEOUT 120)
