# Header decompression from the wire: (type, bytes) sequences on one state, flat and split.
vorlix_fuzz_target(vj_uncompress_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/vj_uncompress_fuzz.cc ${VORLIX_ROOT}/sys/net/slcompress.cc)
