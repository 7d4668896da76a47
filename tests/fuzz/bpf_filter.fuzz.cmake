# Capture filter programs from user space and the packets they run over.
vorlix_fuzz_target(bpf_filter_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/bpf_filter_fuzz.cc ${VORLIX_ROOT}/sys/net/bpf_filter.cc
  INCLUDES ${VORLIX_ROOT}/tests/common)
