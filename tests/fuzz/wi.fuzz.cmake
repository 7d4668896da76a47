# The Hermes/PRISM driver under libFuzzer: receive and information buffers through the
# interrupt pass and configuration requests through the generic ioctls, over the chip
# model; firmware images and production data through the PC-Card front end's writer.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
file(GLOB _wi_wlan_fuzz_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/net80211/*.cc)
foreach(f wi_rx wi_cfgreq)
  vorlix_fuzz_target(${f}_fuzz KERNEL
    SOURCES ${VORLIX_ROOT}/tests/fuzz/${f}_fuzz.cc ${VORLIX_ROOT}/tests/fuzz/wi_fuzz_world.cc
      ${VORLIX_ROOT}/sys/dev/ic/wi.cc ${VORLIX_ROOT}/sim/dev/hermes.cc
      ${net_fuzz_src} ${_wi_wlan_fuzz_src}
      ${VORLIX_ROOT}/sys/net/if_media.cc ${VORLIX_ROOT}/sys/crypto/arc4/arc4.cc
      ${VORLIX_ROOT}/tests/common/testwlan.cc ${VORLIX_ROOT}/tests/fuzz/wlan_fuzz_world.cc
    INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz ${VORLIX_ROOT}/sim)
endforeach()
vorlix_fuzz_target(wi_fwimage_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/wi_fwimage_fuzz.cc ${VORLIX_ROOT}/sys/dev/pcmcia/if_wi_pcmcia.cc
    ${VORLIX_ROOT}/sys/crypto/sha2/sha2.cc ${VORLIX_ROOT}/sys/lib/kernel-support/memory.cc
  INCLUDES ${VORLIX_ROOT}/tests/fuzz)
