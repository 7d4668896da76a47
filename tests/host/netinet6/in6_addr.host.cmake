# The IPv6 address layer: arithmetic and text alone; records, groups, attachment, source
# choice and the address requests over the real interface layer and routing table
# (in6_world.h).
vorlix_host_test(in6_arith_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/in6_arith_test.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
  LIBS kernsupport)
target_include_directories(in6_arith_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
set(in6_world_src
  ${VORLIX_ROOT}/sys/netinet6/in6.cc ${VORLIX_ROOT}/sys/netinet6/in6_control.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_ifattach.cc ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_ifsel.cc ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
  ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
  ${VORLIX_ROOT}/tests/common/icmp6_absent.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/common/nd6_absent.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc ${CMAKE_CURRENT_LIST_DIR}/in6_world.cc)
vorlix_host_test(in6_addr_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/in6_addr_test.cc ${in6_world_src}
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(in6_addr_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${VORLIX_ROOT}/tests)
target_link_options(in6_addr_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# The address requests from any process under libFuzzer (tests/fuzz/in6_control_fuzz.cc).
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/in6_control)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_in6_control
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/in6_control-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/in6_control_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_in6_control PROPERTIES LABELS fuzz TIMEOUT 120)

# Listener discovery over the same world, with ip6_output recorded by the test and the
# random numbers scripted.
vorlix_host_test(mld6_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mld6_test.cc ${in6_world_src}
  ${VORLIX_ROOT}/sys/netinet6/mld6.cc ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(mld6_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${VORLIX_ROOT}/tests)
target_link_options(mld6_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE
  -Wl,--wrap=_ZN2vx10arc4randomEv)
