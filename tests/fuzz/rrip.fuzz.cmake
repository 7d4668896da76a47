# Directory records and Rock Ridge areas with continuation blocks under libFuzzer.
vorlix_fuzz_target(rrip_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/rrip_fuzz.cc ${VORLIX_ROOT}/sys/fs/iso9660/cd9660_rrip.cc
    ${VORLIX_ROOT}/sys/fs/iso9660/cd9660_util.cc ${VORLIX_ROOT}/sys/fs/unicode/utf8.cc)
