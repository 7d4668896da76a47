# Tunnels: the ECN routines, the encapsulation dispatcher and gif units over the IPv4
# stack world (netinet/inet_stack.h) with the IPv6 ends recorded (gif_world.h).
set(gif_test_src
  ${VORLIX_ROOT}/sys/netinet/ip_ecn.cc ${VORLIX_ROOT}/sys/netinet/ip_encap.cc
  ${VORLIX_ROOT}/sys/net/if_gif.cc ${VORLIX_ROOT}/sys/netinet/in_gif.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_gif.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
  ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc ${VORLIX_ROOT}/sys/netinet/ip_reass.cc
  ${VORLIX_ROOT}/sys/netinet/ip_id.cc ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/netinet/ip_output.cc
  ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc ${VORLIX_ROOT}/sys/netinet/raw_ip.cc
  ${VORLIX_ROOT}/sys/netinet/in_control.cc ${VORLIX_ROOT}/sys/netinet/in_pcb.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/ip_options.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
  ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc ${VORLIX_ROOT}/tests/host/netinet/inet_stack.cc
  ${VORLIX_ROOT}/tests/host/netinet/inet_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/gif_world.cc)
vorlix_host_test(gif_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_test.cc ${gif_test_src}
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(gif_test PRIVATE ${VORLIX_ROOT}/tests/host/netinet)
target_link_options(gif_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# Tunnel input and requests under libFuzzer for a short seeded time.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/encap_gif)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_encap_gif
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/encap_gif-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/encap_gif_fuzz seeds 20 -max_len=2000"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_encap_gif PROPERTIES LABELS fuzz TIMEOUT 120)
