# A tulip board's serial ROM through the format checks, the address routines and the
# media-block walk.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(tlp_srom_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/tlp_srom_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/tulip_srom.cc
    ${VORLIX_ROOT}/sys/dev/ic/tulip_isv.cc ${VORLIX_ROOT}/sys/dev/ic/tulip_mii.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc ${VORLIX_ROOT}/sys/net/if_media.cc
    ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
