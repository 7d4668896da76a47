# ICMPv6 messages into icmp6_input over the real routing table, a test Ethernet with
# addresses, the neighbour cache, IPv6 output, node information, redirects and listener
# discovery.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(icmp6_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/icmp6_input_fuzz.cc ${VORLIX_ROOT}/tests/fuzz/nd6_fuzz_world.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet6/icmp6.cc ${VORLIX_ROOT}/sys/netinet6/icmp6_mtu.cc
    ${VORLIX_ROOT}/sys/netinet6/icmp6_ni.cc ${VORLIX_ROOT}/sys/netinet6/icmp6_redirect.cc
    ${VORLIX_ROOT}/sys/netinet6/mld6.cc
    ${VORLIX_ROOT}/sys/netinet6/nd6.cc ${VORLIX_ROOT}/sys/netinet6/nd6_nbr.cc
    ${VORLIX_ROOT}/sys/netinet6/nd6_rtr.cc ${VORLIX_ROOT}/sys/netinet6/nd6_ioctl.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_input.cc
    ${VORLIX_ROOT}/sys/netinet6/frag6.cc ${VORLIX_ROOT}/sys/netinet6/dest6.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_output.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
    ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc ${VORLIX_ROOT}/tests/common/tcp6_absent.cc
    ${VORLIX_ROOT}/sys/net/route.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc
    ${VORLIX_ROOT}/tests/common/nd6_addrs.cc ${VORLIX_ROOT}/tests/common/inet6_absent.cc
    ${VORLIX_ROOT}/tests/common/ip6_sockets_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
