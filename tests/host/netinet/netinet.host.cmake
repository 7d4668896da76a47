# The IPv4 layer over the real mbufs, pools and malloc (the mbuf tests' world).
set(netinet_src
  ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc ${VORLIX_ROOT}/sys/netinet/ip_reass.cc
  ${VORLIX_ROOT}/sys/netinet/ip_output.cc ${VORLIX_ROOT}/sys/netinet/ip_id.cc
  ${VORLIX_ROOT}/sys/netinet/in.cc
  ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${CMAKE_CURRENT_LIST_DIR}/inet_fixture.cc)
set(in_pcb_test_src
  ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
  ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc)
set(ip_options_test_src
  ${VORLIX_ROOT}/sys/netinet/ip_options.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc)
set(ip_send_test_src
  ${VORLIX_ROOT}/sys/netinet/ip_send.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc)
# ARP over the routing table and the interface layer with two recording test Ethernets.
set(arp_test_src
  ${VORLIX_ROOT}/sys/netinet/if_arp.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_ethersubr.cc
  ${VORLIX_ROOT}/sys/net/if_vlan.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc)
set(ip_input_test_src
  ${VORLIX_ROOT}/sys/netinet/in_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet/ip_input.cc
  ${VORLIX_ROOT}/sys/netinet/ip_forward.cc ${VORLIX_ROOT}/sys/netinet/ip_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/ip_send.cc ${VORLIX_ROOT}/sys/netinet/ip_options.cc
  ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${CMAKE_CURRENT_LIST_DIR}/ip_input_world.cc)
# ICMP, raw sockets and address configuration over the real routing table and interface
# layer, with a recording ip_output and protocol rows (inet_stack.h).
set(inet_stack_src
  ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc ${VORLIX_ROOT}/sys/netinet/raw_ip.cc
  ${VORLIX_ROOT}/sys/netinet/in_control.cc ${VORLIX_ROOT}/sys/netinet/in_pcb.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/ip_options.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc ${CMAKE_CURRENT_LIST_DIR}/inet_stack.cc)
foreach(t icmp_error_test icmp_test raw_ip_test in_control_test)
  set(${t}_src ${inet_stack_src})
endforeach()
foreach(t ip_id_test ip_reass_test ip_fragment_test ip_output_test in_pcb_test ip_options_test
    ip_send_test icmp_error_test icmp_test raw_ip_test in_control_test ip_input_test arp_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${netinet_src} ${${t}_src}
    LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()
target_include_directories(arp_test PRIVATE ${VORLIX_ROOT}/tests/common)
# The recording ends of the protocol switch and of ICMP errors, and a refusing policy.
target_link_options(ip_input_test PRIVATE
  -Wl,--wrap=_ZN2vx10icmp_errorEPNS_4mbufEiijPNS_5ifnetE
  -Wl,--wrap=_ZN2vx9udp_inputEPNS_4mbufEz -Wl,--wrap=_ZN2vx9rip_inputEPNS_4mbufEz
  -Wl,--wrap=_ZN2vx10icmp_inputEPNS_4mbufEz -Wl,--wrap=_ZN2vx12encap4_inputEPNS_4mbufEz
  -Wl,--wrap=_ZN2vx16ipsec4_in_rejectEPNS_4mbufEPNS_5inpcbE)

# Sockets: the options, UDP and IGMP over a world of three interfaces and a recording
# output (sock_world.h).
set(sock_test_src
  ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/sys/netinet/ip_send.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/ip_sockopt.cc ${VORLIX_ROOT}/sys/netinet/udp_usrreq.cc
  ${VORLIX_ROOT}/sys/netinet/igmp.cc
  ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
  ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc ${CMAKE_CURRENT_LIST_DIR}/sock_world.cc)
foreach(t ip_sockopt_test udp_test igmp_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${netinet_src} ${sock_test_src}
    LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
  # What the transports hand on, seen through sock_world.cc (or the test) whatever
  # implements it: raw delivery, control messages, the address ioctls and purge, ICMP errors.
  target_link_options(${t} PRIVATE -Wl,--wrap=_ZN2vx9rip_inputEPNS_4mbufEz
    -Wl,--wrap=_ZN2vx10icmp_errorEPNS_4mbufEiijPNS_5ifnetE
    -Wl,--wrap=_ZN2vx14ip_savecontrolEPNS_5inpcbEPPNS_4mbufEPNS_2ipES3_
    -Wl,--wrap=_ZN2vx10in_controlEPNS_6socketEmPvPNS_5ifnetEPNS_4procE
    -Wl,--wrap=_ZN2vx10in_purgeifEPNS_5ifnetE)
endforeach()
# ESP input and the inbound policy as the UDP test scripts them.
target_link_options(udp_test PRIVATE -Wl,--wrap=_ZN2vx10esp4_inputEPNS_4mbufEz
  -Wl,--wrap=_ZN2vx19ipsec4_in_reject_soEPNS_4mbufEPNS_6socketE)

# Fragments from the wire under libFuzzer for a short seeded time (the fuzzing flavour).
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ip_reass)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ip_reass
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ip_reass-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ip_reass_fuzz seeds 20 -max_len=9200"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ip_reass PROPERTIES LABELS fuzz TIMEOUT 120)

# Options of received headers under libFuzzer for a short seeded time.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ip_options)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ip_options
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ip_options-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ip_options_fuzz seeds 20 -max_len=80"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ip_options PROPERTIES LABELS fuzz TIMEOUT 120)

# IP_OPTIONS bodies from user space through ip_ctloutput under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ip_pcbopts)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ip_pcbopts
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ip_pcbopts-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ip_pcbopts_fuzz seeds 20 -max_len=240"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ip_pcbopts PROPERTIES LABELS fuzz TIMEOUT 120)

# ARP and reverse-ARP frames from the wire under libFuzzer for a short seeded time.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/arp_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_arp_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/arp_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/arp_input_fuzz seeds 20 -max_len=1600"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_arp_input PROPERTIES LABELS fuzz TIMEOUT 120)

# Packets from the wire through input, forwarding and reassembly under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ip_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ip_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ip_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ip_input_fuzz seeds 20 -max_len=9200"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ip_input PROPERTIES LABELS fuzz TIMEOUT 120)

# ICMP messages from the wire under libFuzzer for a short seeded time.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/icmp_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_icmp_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/icmp_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/icmp_input_fuzz seeds 20 -max_len=1482"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_icmp_input PROPERTIES LABELS fuzz TIMEOUT 120)

# TCP over the socket buffers, the control blocks and a recording IP output, with
# callouts on a scripted clock (tcp_world.h).
set(tcp_src
  ${VORLIX_ROOT}/sys/netinet/tcp_subr.cc ${VORLIX_ROOT}/sys/netinet/tcp_input.cc
  ${VORLIX_ROOT}/sys/netinet/tcp_output.cc ${VORLIX_ROOT}/sys/netinet/tcp_timer.cc
  ${VORLIX_ROOT}/sys/netinet/tcp_usrreq.cc ${VORLIX_ROOT}/sys/netinet/tcp_syncache.cc
  ${VORLIX_ROOT}/sys/netinet/tcp_sack.cc ${VORLIX_ROOT}/sys/netinet/tcp_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
  ${VORLIX_ROOT}/sys/net/route_fallback.cc ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc ${VORLIX_ROOT}/tests/common/in6pcb_absent.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc)
set(tcp_world_src ${tcp_src}
  ${CMAKE_CURRENT_LIST_DIR}/tcp_world.cc ${CMAKE_CURRENT_LIST_DIR}/tcp_world_seg.cc)
foreach(t tcp_script_test tcp_syncache_test tcp_sack_test tcp_sysctl_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${netinet_src}
    ${tcp_world_src} LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()

# Segments from the wire into a TCP connection in each state under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/tcp_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_tcp_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/tcp_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/tcp_input_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_tcp_input PROPERTIES LABELS fuzz TIMEOUT 120)

# TCP under the socket layer (sosend, soreceive, soclose) over the IPv4 tests' world.
vorlix_host_test(tcp_socket_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_socket_test.cc
  ${netinet_src} ${tcp_src} ${VORLIX_ROOT}/sys/kern/uipc_socket.cc
  ${CMAKE_CURRENT_LIST_DIR}/tcp_world_seg.cc
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(tcp_socket_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_options(tcp_socket_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
