# Neighbour discovery over the real routing table, interface layer and IPv6 output, two
# recording test Ethernets and the tests' own address layer (nd6_world.h).
set(nd6_world_src
  ${VORLIX_ROOT}/sys/netinet6/nd6.cc ${VORLIX_ROOT}/sys/netinet6/nd6_nbr.cc
  ${VORLIX_ROOT}/sys/netinet6/nd6_rtr.cc ${VORLIX_ROOT}/sys/netinet6/nd6_ioctl.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_input.cc
  ${VORLIX_ROOT}/sys/netinet6/frag6.cc ${VORLIX_ROOT}/sys/netinet6/dest6.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_output.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
  ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
  ${VORLIX_ROOT}/tests/common/tcp6_absent.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_ethersubr.cc
  ${VORLIX_ROOT}/sys/net/if_vlan.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/common/nd6_addrs.cc ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/tests/common/ip6_sockets_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc
  ${CMAKE_CURRENT_LIST_DIR}/nd6_world.cc
  # After the world: its recording icmp6_error is the weak definition the link keeps.
  ${VORLIX_ROOT}/tests/common/icmp6_absent.cc)
vorlix_host_test(nd6_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/nd6_test.cc ${nd6_world_src}
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(nd6_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_options(nd6_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE
  -Wl,--wrap=_ZN2vx10arc4randomEv)

# Neighbour-discovery messages of every kind under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/nd6_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_nd6_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/nd6_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/nd6_input_fuzz seeds 20 -max_len=1500"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_nd6_input PROPERTIES LABELS fuzz TIMEOUT 120)
