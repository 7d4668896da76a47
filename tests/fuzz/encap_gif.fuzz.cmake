# Outer IPv4 and IPv6 packets through the encapsulation dispatcher into gif units, tunnel
# requests through gif_ioctl, and inner packets encapsulated.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(encap_gif_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/encap_gif_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/ip_encap.cc ${VORLIX_ROOT}/sys/netinet/ip_ecn.cc
    ${VORLIX_ROOT}/sys/net/if_gif.cc ${VORLIX_ROOT}/sys/netinet/in_gif.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_gif.cc ${VORLIX_ROOT}/sys/netinet6/ip6_tunables.cc
    ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/sys/net/route.cc ${VORLIX_ROOT}/sys/net/radix.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
