# Frames from the wire, as randomly split chains, into the Ethernet receive path.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ether_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ether_input_fuzz.cc ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
