# The SMC91C9x receive path over the chip model, with packet memory from the input.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(smc91cxx_rx_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/smc91cxx_rx_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/smc91cxx.cc
    ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sim/dev/smc91cxx.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
    ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz ${VORLIX_ROOT}/sim)
