# Replies of an NFS server through the client: reception and matching of an outstanding
# call, the request layer and the decoders of the attribute and file-system calls; on a
# lease mount the lease words of replies and the server's callbacks.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(nfs_reply_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/nfs_reply_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/nfs/nfs_subs.cc ${VORLIX_ROOT}/sys/nfs/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqnfs_absent.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_socket.cc ${VORLIX_ROOT}/sys/nfs/nfs_cache.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_stubs.cc ${VORLIX_ROOT}/sys/nfs/nfs_rw.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_readdir.cc ${VORLIX_ROOT}/sys/nfs/nfs_lookup.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_create.cc ${VORLIX_ROOT}/sys/nfs/nfs_remove.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_kerb.cc ${VORLIX_ROOT}/sys/nfs/nfs_nqclient.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_srvsock.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
