# Segments from the wire into TCP over IPv6 (through IPv6 input, behind extension headers)
# and into IPv4-mapped TCP connections.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(tcp6_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/tcp6_input_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet6/in6_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_input.cc
    ${VORLIX_ROOT}/sys/netinet6/frag6.cc ${VORLIX_ROOT}/sys/netinet6/dest6.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc
    ${VORLIX_ROOT}/tests/common/icmp6_absent.cc ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_pcb.cc ${VORLIX_ROOT}/sys/netinet6/in6_src.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc ${VORLIX_ROOT}/sys/netinet6/ip6_pktopts.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_output.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_subr.cc ${VORLIX_ROOT}/sys/netinet/tcp_input.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_output.cc ${VORLIX_ROOT}/sys/netinet/tcp_timer.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_usrreq.cc ${VORLIX_ROOT}/sys/netinet/tcp_syncache.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_sack.cc
    ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc
    ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
    ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/md5.cc ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
