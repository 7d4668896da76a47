# Tagged frames from the wire, as randomly split chains, into a parent with bound VLANs.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(vlan_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/vlan_input_fuzz.cc ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
