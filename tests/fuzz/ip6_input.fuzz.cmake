# IPv6 packets from the wire through input, options headers, forwarding and reassembly.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/sock6_fuzz_sources.cmake)
vorlix_fuzz_target(ip6_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ip6_input_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet6/in6_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_input.cc
    ${VORLIX_ROOT}/sys/netinet6/frag6.cc ${VORLIX_ROOT}/sys/netinet6/dest6.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc
    ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc ${VORLIX_ROOT}/sys/netinet6/ip6_mroute.cc
    ${VORLIX_ROOT}/tests/common/tcp6_absent.cc
    ${VORLIX_ROOT}/tests/common/icmp6_absent.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc ${sock6_fuzz_src}
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
