# The NFS wire format over the real mbufs: call headers, dissection, the uio copies and
# transaction ids.
vorlix_host_test(nfs_xdr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_xdr_test.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_subs.cc ${VORLIX_ROOT}/sys/nfs/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqnfs_absent.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(nfs_xdr_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
target_link_options(nfs_xdr_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# The transport's timer, reply header and sender check, over a recording datagram protocol.
vorlix_host_test(nfs_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_socket_test.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_socket.cc ${VORLIX_ROOT}/sys/nfs/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqnfs_absent.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_subs.cc
  LIBS vxmbuf vxproc vxsubr vxclock kernsupport)
target_link_options(nfs_socket_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
target_include_directories(nfs_socket_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)

# Replies under libFuzzer for a short seeded time.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/nfs_reply)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_nfs_reply
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/nfs_reply-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/nfs_reply_fuzz seeds 20 -max_len=1024"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_nfs_reply PROPERTIES LABELS fuzz TIMEOUT 120)

# The client caches on a stand-in mount and node.
vorlix_host_test(nfs_cache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nfs_cache_test.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_cache.cc ${VORLIX_ROOT}/sys/nfs/nfs_socket.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqnfs_absent.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc ${VORLIX_ROOT}/sys/nfs/nfs_subs.cc
  LIBS vxmbuf vxproc vxsubr vxclock kernsupport)
target_include_directories(nfs_cache_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
target_link_options(nfs_cache_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# The diskless boot over the IPv4 fixture's broadcast interface: BOOTP/DHCP, the kernel
# RPC client, with the socket calls, interface requests and routes recorded.
vorlix_host_test(diskless_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/diskless_test.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_boot.cc ${VORLIX_ROOT}/sys/nfs/krpc_subr.cc
  ${VORLIX_ROOT}/sys/nfs/nfs_mountroot.cc
  ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc ${VORLIX_ROOT}/sys/netinet/ip_reass.cc
  ${VORLIX_ROOT}/sys/netinet/ip_output.cc ${VORLIX_ROOT}/sys/netinet/ip_id.cc
  ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/tests/host/netinet/inet_fixture.cc
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(diskless_test PRIVATE ${VORLIX_ROOT}/tests/host/netinet)
target_link_options(diskless_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# BOOTP/DHCP, portmapper and mount replies under libFuzzer for a short seeded time.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/diskless_reply)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_diskless_reply
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/diskless_reply-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/diskless_reply_fuzz seeds 20 -max_len=1600"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_diskless_reply PROPERTIES LABELS fuzz TIMEOUT 120)

# The server's intake under libFuzzer for a short seeded time: one datagram call through
# the call checks, the request cache and the procedures; a stream cut by its record marks.
foreach(kind request stream)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/nfsrv_${kind})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_nfsrv_${kind}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/nfsrv-seeds.py ${kind} seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/nfsrv_${kind}_fuzz seeds 20 -max_len=4096"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_nfsrv_${kind} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
