# Received 802.11 frames through the framework's input path, and the configuration
# requests (with their 1028-byte records) from user space.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
file(GLOB _wlan_fuzz_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/net80211/*.cc)
foreach(f wlan_input wlan_ioctl)
  vorlix_fuzz_target(${f}_fuzz KERNEL
    SOURCES ${VORLIX_ROOT}/tests/fuzz/${f}_fuzz.cc ${net_fuzz_src} ${_wlan_fuzz_src}
      ${VORLIX_ROOT}/sys/net/if_media.cc ${VORLIX_ROOT}/sys/crypto/arc4/arc4.cc
      ${VORLIX_ROOT}/tests/common/testwlan.cc ${VORLIX_ROOT}/tests/fuzz/wlan_fuzz_world.cc
    INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
endforeach()
