# The checked readers of NTFS records, runlists, index entries and compressed blocks.
vorlix_host_test(ntfs_ondisk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ntfs_ondisk_test.cc
    ${VORLIX_ROOT}/sys/fs/ntfs/ntfs_subr.cc ${VORLIX_ROOT}/sys/fs/ntfs/ntfs_compr.cc)

# The volumes: mkntfs, ntfscp and an ntfs-3g mount at build time, with ntfsls listings
# and ntfscat copies of every file beside them.
set(ntfs_image_dir ${CMAKE_BINARY_DIR}/ntfs-images)
add_custom_command(OUTPUT ${ntfs_image_dir}/manifest.txt
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh ${ntfs_image_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh
  COMMENT "NTFS test volumes")
add_custom_target(ntfs_images ALL DEPENDS ${ntfs_image_dir}/manifest.txt)

# Records, compression units and indexes of those volumes as seeds under libFuzzer.
foreach(kind record decomp index)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ntfs_${kind})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_ntfs_${kind}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ntfs-seeds.py ${ntfs_image_dir} ${kind} seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ntfs_${kind}_fuzz seeds 20 -max_len=12000"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_ntfs_${kind} PROPERTIES LABELS fuzz TIMEOUT 200)
endforeach()

# Mounting, lookup, listing, reading and writing of those volumes on the RAM test disk,
# over the FFS tests' world.
function(vorlix_ntfs_mount_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  file(GLOB ntfs_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/fs/ntfs/*.cc
    ${VORLIX_ROOT}/sys/fs/unicode/*.cc)
  set(src ${ffs_kernel_src} ${ntfs_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${VORLIX_ROOT}/sys/kern/kern_timeout.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(ntfs_mount_test
    SOURCES ${VORLIX_ROOT}/tests/host/fs/ntfs/ntfs_mount_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport z)
  target_include_directories(ntfs_mount_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
  target_compile_definitions(ntfs_mount_test PRIVATE NTFS_IMAGE_DIR="${ntfs_image_dir}")
  add_dependencies(ntfs_mount_test ntfs_images)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_ntfs_mount_test)
