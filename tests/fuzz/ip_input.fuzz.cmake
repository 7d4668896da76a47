# IPv4 packets from the wire through input, options, forwarding, reassembly, IGMP and UDP
# delivery to the world's sockets.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ip_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ip_input_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/in_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet/ip_input.cc
    ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc ${VORLIX_ROOT}/sys/netinet/ip_reass.cc
    ${VORLIX_ROOT}/sys/netinet/ip_options.cc ${VORLIX_ROOT}/sys/netinet/ip_forward.cc
    ${VORLIX_ROOT}/sys/netinet/ip_send.cc ${VORLIX_ROOT}/sys/netinet/ip_output.cc
    ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc ${VORLIX_ROOT}/sys/netinet/ip_id.cc
    ${VORLIX_ROOT}/tests/host/netinet/ip_input_world.cc
    ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc
    ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet/igmp.cc
    ${VORLIX_ROOT}/sys/netinet/udp_usrreq.cc ${VORLIX_ROOT}/sys/netinet/in_pcb.cc
    ${VORLIX_ROOT}/sys/netinet/ip_sockopt.cc ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
    ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/random.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc ${VORLIX_ROOT}/tests/host/machine/standin_tcp.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
