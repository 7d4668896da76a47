# READ TOC replies under libFuzzer.
vorlix_fuzz_target(cd_toc_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/cd_toc_fuzz.cc ${VORLIX_ROOT}/sys/dev/scsipi/cd_toc.cc)
