# ICMPv6 over the neighbour-discovery world (icmp6_world.h): the real routing table,
# interface layer, neighbour cache and IPv6 output with ICMPv6, node information and
# redirects; raw ICMPv6 sockets, the UDP row's control input and listener discovery
# recorded.
set(icmp6_world_src
  ${VORLIX_ROOT}/sys/netinet6/icmp6.cc ${VORLIX_ROOT}/sys/netinet6/icmp6_mtu.cc
  ${VORLIX_ROOT}/sys/netinet6/icmp6_ni.cc ${VORLIX_ROOT}/sys/netinet6/icmp6_redirect.cc
  ${VORLIX_ROOT}/sys/netinet6/nd6.cc ${VORLIX_ROOT}/sys/netinet6/nd6_nbr.cc
  ${VORLIX_ROOT}/sys/netinet6/nd6_rtr.cc ${VORLIX_ROOT}/sys/netinet6/nd6_ioctl.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_input.cc
  ${VORLIX_ROOT}/sys/netinet6/frag6.cc ${VORLIX_ROOT}/sys/netinet6/dest6.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_output.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
  ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc ${VORLIX_ROOT}/tests/common/tcp6_absent.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_ethersubr.cc
  ${VORLIX_ROOT}/sys/net/if_vlan.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/sys/kern/kern_time.cc
  ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/common/nd6_addrs.cc ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/tests/common/ip6_sockets_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc
  ${CMAKE_CURRENT_LIST_DIR}/nd6_world.cc ${CMAKE_CURRENT_LIST_DIR}/icmp6_world.cc)
vorlix_host_test(icmp6_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/icmp6_test.cc ${icmp6_world_src}
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(icmp6_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_options(icmp6_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE
  -Wl,--wrap=_ZN2vx10arc4randomEv)

# ICMPv6 messages of every kind under libFuzzer (tests/fuzz/icmp6_input_fuzz.cc).
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/icmp6_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_icmp6_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/icmp6_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/icmp6_input_fuzz seeds 20 -max_len=9000"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_icmp6_input PROPERTIES LABELS fuzz TIMEOUT 120)
