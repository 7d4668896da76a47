# The FAT mount checks and chain walks on arbitrary volume bytes.
vorlix_fuzz_target(msdosfs_mount_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/msdosfs_mount_fuzz.cc ${VORLIX_ROOT}/tests/host/fs/msdosfs/fat_disk.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_fat.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_bpb.cc
    ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_dirscan.cc ${VORLIX_ROOT}/sys/fs/msdosfs/msdosfs_conv.cc
  INCLUDES ${VORLIX_ROOT}/tests/host/fs/msdosfs)
