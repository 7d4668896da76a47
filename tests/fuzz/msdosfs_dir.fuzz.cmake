# Directory clusters with long-name slots: the name search, the short-name search and an
# entry created where the search put it.
vorlix_fuzz_target(msdosfs_dir_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/msdosfs_dir_fuzz.cc ${VORLIX_ROOT}/tests/host/fs/msdosfs/fat_disk.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_fat.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_bpb.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_dirscan.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_lookup.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_conv.cc
  INCLUDES ${VORLIX_ROOT}/tests/host/fs/msdosfs)
