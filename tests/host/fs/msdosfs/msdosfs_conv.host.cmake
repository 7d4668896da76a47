# Names and times of the FAT file system.
vorlix_host_test(msdosfs_conv_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msdosfs_conv_test.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_conv.cc
    ${VORLIX_ROOT}/sys/fs/fs_time_fallback.cc)
