# A disk's discovery replies under libFuzzer.
vorlix_fuzz_target(sd_parse_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/sd_parse_fuzz.cc ${VORLIX_ROOT}/sys/dev/scsipi/sd_parse.cc)
