# The routing socket over the socket layer of the process world, with the real tree,
# table and interface layer.
vorlix_host_test(rtsock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rtsock_test.cc
  ${VORLIX_ROOT}/sys/net/rtsock.cc ${VORLIX_ROOT}/sys/net/rtsock_sysctl.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc
  ${VORLIX_ROOT}/sys/net/route.cc ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)

# Routing-socket requests under libFuzzer for a short seeded time.
set(rtsock_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/rtsock)
file(MAKE_DIRECTORY ${rtsock_fuzz_dir})
add_test(NAME fuzz_rtsock
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/rtsock-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/rtsock_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${rtsock_fuzz_dir})
set_tests_properties(fuzz_rtsock PROPERTIES LABELS fuzz TIMEOUT 200)
