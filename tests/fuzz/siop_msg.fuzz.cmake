# Negotiation and IGNORE WIDE RESIDUE messages from a target into the 53c8xx common layer.
vorlix_fuzz_target(siop_msg_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/siop_msg_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc
    ${VORLIX_ROOT}/tests/host/dev/ic/siop_fakes.cc
  INCLUDES ${disk_fuzz_includes} ${VORLIX_ROOT}
  LIBS disk_fuzz_machine)
target_compile_definitions(siop_msg_fuzz PRIVATE VORLIX_HOST=1)
