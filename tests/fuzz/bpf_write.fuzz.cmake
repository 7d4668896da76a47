# A capture descriptor's writes: any data for any link type.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(bpf_write_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/bpf_write_fuzz.cc ${VORLIX_ROOT}/sys/net/bpf_write.cc
    ${net_fuzz_src}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
