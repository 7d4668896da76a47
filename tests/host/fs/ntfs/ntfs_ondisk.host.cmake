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
