# Options of received IPv4 headers.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ip_options_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ip_options_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/ip_options.cc ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
