# The image checker reads whatever bytes it is given.
vorlix_fuzz_target(ffscheck_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ffscheck_fuzz.cc ${VORLIX_ROOT}/tools/ffs/ffs_check.cc
    ${VORLIX_ROOT}/tools/ffs/manifest.cc
  INCLUDES ${VORLIX_ROOT}/tools/ffs
  LIBS ZLIB::ZLIB)
