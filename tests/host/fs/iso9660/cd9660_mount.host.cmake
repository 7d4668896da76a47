# Mounting, lookup, listing and reading of genisoimage images (and crafted volumes) on
# the RAM test disk, over the FFS tests' world. The images and isoinfo's listings are
# made at build time from a tree the script writes.
set(cd9660_image_dir ${CMAKE_BINARY_DIR}/iso9660-images)
add_custom_command(OUTPUT ${cd9660_image_dir}/manifest.txt
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/make-images.py ${cd9660_image_dir}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-images.py
  COMMENT "ISO 9660 test images")
add_custom_target(cd9660_images DEPENDS ${cd9660_image_dir}/manifest.txt)

function(vorlix_cd9660_mount_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  file(GLOB cd9660_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/fs/iso9660/*.cc
    ${VORLIX_ROOT}/sys/fs/unicode/*.cc)
  set(src ${ffs_kernel_src} ${cd9660_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${VORLIX_ROOT}/sys/kern/kern_timeout.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(cd9660_mount_test
    SOURCES ${VORLIX_ROOT}/tests/host/fs/iso9660/cd9660_mount_test.cc
      ${VORLIX_ROOT}/tests/host/fs/iso9660/iso_world.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport z)
  target_include_directories(cd9660_mount_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
  target_compile_definitions(cd9660_mount_test PRIVATE ISO_IMAGE_DIR="${cd9660_image_dir}")
  add_dependencies(cd9660_mount_test cd9660_images)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_cd9660_mount_test)

# Rock Ridge areas and directory records of the build's images, under libFuzzer.
set(rrip_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/rrip)
file(MAKE_DIRECTORY ${rrip_fuzz_dir})
add_test(NAME fuzz_rrip
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/rrip-seeds.py ${cd9660_image_dir} seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/rrip_fuzz seeds 20 -max_len=65536"
  WORKING_DIRECTORY ${rrip_fuzz_dir})
set_tests_properties(fuzz_rrip PROPERTIES LABELS fuzz TIMEOUT 200)

# Whole volumes (the build's images cut to 64 KB) mounted, walked and read under libFuzzer.
set(iso9660_mount_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/iso9660_mount)
file(MAKE_DIRECTORY ${iso9660_mount_fuzz_dir})
add_test(NAME fuzz_iso9660_mount
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/iso9660-mount-seeds.py ${cd9660_image_dir} seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/iso9660_mount_fuzz seeds 20 -max_len=65536"
  WORKING_DIRECTORY ${iso9660_mount_fuzz_dir})
set_tests_properties(fuzz_iso9660_mount PROPERTIES LABELS fuzz TIMEOUT 200)
