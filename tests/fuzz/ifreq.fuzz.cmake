# Interface requests of any number and record bytes, as the super-user or not.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(ifreq_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ifreq_fuzz.cc ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
