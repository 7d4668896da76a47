# IPv4 fragments from the wire into reassembly.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ip_reass_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ip_reass_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/ip_reass.cc ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
