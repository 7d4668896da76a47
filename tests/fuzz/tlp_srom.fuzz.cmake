# A tulip board's serial ROM through the format checks and the address routines.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(tlp_srom_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/tlp_srom_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/tulip_srom.cc
    ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
