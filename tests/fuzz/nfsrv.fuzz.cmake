# The NFS server's intake under libFuzzer: one datagram call through the call checks, the
# request cache and the procedures; a byte stream cut into records by its marks.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
set(nfsrv_fuzz_src ${net_fuzz_src} ${VORLIX_ROOT}/tests/fuzz/nfsrv_fuzz_world.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_subs.cc ${VORLIX_ROOT}/sys/nfs/nfs_srvsock.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_srvcache.cc ${VORLIX_ROOT}/sys/nfs/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqnfs_absent.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc
  ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc)
vorlix_fuzz_target(nfsrv_request_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/nfsrv_request_fuzz.cc ${nfsrv_fuzz_src}
    ${VORLIX_ROOT}/sys/nfs/nfs_srvsubs.cc ${VORLIX_ROOT}/sys/nfs/nfs_serv.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_serv_rw.cc ${VORLIX_ROOT}/sys/nfs/nfs_serv_ns.cc
    ${VORLIX_ROOT}/sys/nfs/nfs_serv_dir.cc ${VORLIX_ROOT}/sys/nfs/nfs_nqlease.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
vorlix_fuzz_target(nfsrv_stream_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/nfsrv_stream_fuzz.cc ${nfsrv_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
foreach(t nfsrv_request_fuzz nfsrv_stream_fuzz)
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx20pool_cache_put_paddrEPNS_10pool_cacheEPvm)
endforeach()
