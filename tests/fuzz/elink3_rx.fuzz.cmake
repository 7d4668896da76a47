# The EtherLink III receive path over the chip model, with status words from the input.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(elink3_rx_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/elink3_rx_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/elink3.cc
    ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sim/dev/elink3.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
    ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz ${VORLIX_ROOT}/sim)
