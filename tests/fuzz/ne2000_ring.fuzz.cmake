# The DP8390 receive ring walk over the NE2000-class card model, with ring contents from
# the input.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ne2000_ring_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ne2000_ring_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/dp8390.cc
    ${VORLIX_ROOT}/sys/dev/ic/ne2000.cc ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sim/dev/ne2000.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
    ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz ${VORLIX_ROOT}/sim)
