# Replies of BOOTP/DHCP servers, portmappers and mount daemons through the diskless boot.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(diskless_reply_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/diskless_reply_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/nfs/nfs_boot.cc ${VORLIX_ROOT}/sys/nfs/krpc_subr.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
