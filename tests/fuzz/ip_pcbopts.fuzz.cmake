# IP_OPTIONS bodies from user space through ip_ctloutput.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ip_pcbopts_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ip_pcbopts_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/ip_sockopt.cc ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
    ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
