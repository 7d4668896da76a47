# The IPv6 address requests from any process over lo0, a test Ethernet and a
# point-to-point interface: in6_control, the address records, groups and attachment.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(in6_control_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/in6_control_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/net/route.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc
    ${VORLIX_ROOT}/sys/netinet6/in6.cc ${VORLIX_ROOT}/sys/netinet6/in6_control.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_ifattach.cc ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_ifsel.cc ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
    ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
    ${VORLIX_ROOT}/tests/common/icmp6_absent.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc ${VORLIX_ROOT}/tests/common/nd6_absent.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/md5.cc ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
