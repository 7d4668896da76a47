# ARP and reverse-ARP frames, plain or inside a bound VLAN, into a test Ethernet with
# addresses and routes, and ARP's input run.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(arp_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/arp_input_fuzz.cc ${net_fuzz_src}
  ${VORLIX_ROOT}/sys/netinet/if_arp.cc ${VORLIX_ROOT}/sys/net/route.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc
  ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
