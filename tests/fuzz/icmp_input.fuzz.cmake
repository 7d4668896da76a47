# ICMP messages from the wire through icmp_input.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(icmp_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/icmp_input_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc ${VORLIX_ROOT}/sys/netinet/ip_options.cc
    ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
    ${VORLIX_ROOT}/tests/host/machine/standin_igmp.cc ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
