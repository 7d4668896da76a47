# The IPv6 layer's self-contained services over the real mbufs, pools and malloc.
foreach(t in6_cksum_test ip6_walk_test ip6_id_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc
    LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tests/host/kern)
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()
# The identifiers' random numbers are scripted.
target_link_options(ip6_id_test PRIVATE -Wl,--wrap=_ZN2vx10arc4randomEv)

# Input, reassembly and forwarding over the fixture (inet6_fixture.h): the real switch and
# domain, fixture routes and addresses, recording rows, ICMPv6 and neighbour output.
set(inet6_fixture_src
  ${VORLIX_ROOT}/sys/netinet6/in6_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_input.cc
  ${VORLIX_ROOT}/sys/netinet6/frag6.cc ${VORLIX_ROOT}/sys/netinet6/dest6.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_output.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc
  ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
  ${VORLIX_ROOT}/tests/common/icmp6_absent.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
  ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc
  ${CMAKE_CURRENT_LIST_DIR}/inet6_fixture.cc)
foreach(t ip6_input_test frag6_test ip6_output_test ip6_forward_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${inet6_fixture_src}
    LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tests/host/kern ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()

# IPv6 packets from the wire through input, options, forwarding and reassembly under
# libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ip6_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ip6_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ip6_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ip6_input_fuzz seeds 20 -max_len=9200"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ip6_input PROPERTIES LABELS fuzz TIMEOUT 120)

# IPv6 sockets over the fixture and sock6_world.h: control blocks, sources and scopes,
# options, control data, raw IPv6 and UDP over IPv6 through their rows.
set(sock6_src
  ${VORLIX_ROOT}/sys/netinet6/in6_pcb.cc ${VORLIX_ROOT}/sys/netinet6/in6_src.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_pktopts.cc ${VORLIX_ROOT}/sys/netinet6/raw_ip6.cc
  ${VORLIX_ROOT}/sys/netinet6/udp6_usrreq.cc ${VORLIX_ROOT}/sys/netinet6/udp6_output.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/nd6_absent.cc
  ${CMAKE_CURRENT_LIST_DIR}/sock6_world.cc)
foreach(t in6_pcb_test sock6_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${inet6_fixture_src} ${sock6_src}
    LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tests/host/kern ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()

# TCP over IPv6 and IPv4-mapped TCP over the fixture (tcp6_world.h): the real IPv6 input,
# output and control blocks, a recording IPv4 output, callouts on a scripted clock.
set(tcp6_world_src
  ${VORLIX_ROOT}/sys/netinet/tcp_subr.cc ${VORLIX_ROOT}/sys/netinet/tcp_input.cc
  ${VORLIX_ROOT}/sys/netinet/tcp_output.cc ${VORLIX_ROOT}/sys/netinet/tcp_timer.cc
  ${VORLIX_ROOT}/sys/netinet/tcp_usrreq.cc ${VORLIX_ROOT}/sys/netinet/tcp_syncache.cc
  ${VORLIX_ROOT}/sys/netinet/tcp_sack.cc ${VORLIX_ROOT}/sys/netinet/tcp_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_pcb.cc ${VORLIX_ROOT}/sys/netinet6/in6_src.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_pktopts.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/nd6_absent.cc
  ${CMAKE_CURRENT_LIST_DIR}/tcp6_world.cc)
foreach(t tcp6_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${inet6_fixture_src}
    ${tcp6_world_src} LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tests/host/kern ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()

# TCP segments through IPv6 input and to mapped sockets under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/tcp6_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_tcp6_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/tcp6_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/tcp6_input_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_tcp6_input PROPERTIES LABELS fuzz TIMEOUT 120)

# Control messages and IPv6 socket options from user space under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ip6_pktopts)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ip6_pktopts
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ip6_pktopts-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ip6_pktopts_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ip6_pktopts PROPERTIES LABELS fuzz TIMEOUT 120)

# IPv6 multicast routing: a test daemon on a raw ICMPv6 socket of the socket world.
vorlix_host_test(ip6_mroute_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ip6_mroute_test.cc
  ${inet6_fixture_src} ${sock6_src} ${VORLIX_ROOT}/sys/netinet6/ip6_mroute.cc
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(ip6_mroute_test PRIVATE ${VORLIX_ROOT}/tests/host/kern ${CMAKE_CURRENT_LIST_DIR})
target_link_options(ip6_mroute_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
