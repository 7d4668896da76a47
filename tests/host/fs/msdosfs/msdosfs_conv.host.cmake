# Names and times of the FAT file system.
vorlix_host_test(msdosfs_conv_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msdosfs_conv_test.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_conv.cc
    ${VORLIX_ROOT}/sys/fs/fs_time_fallback.cc)

# The boot-sector checks and the FAT layer over a disk held in memory, against the tools.
vorlix_host_test(msdosfs_fat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msdosfs_fat_test.cc ${CMAKE_CURRENT_LIST_DIR}/fat_disk.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_fat.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_bpb.cc)
target_include_directories(msdosfs_fat_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
