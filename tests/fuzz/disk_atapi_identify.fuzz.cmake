# After disk.fuzz.cmake, whose machine stand-ins it uses.
# An ATAPI drive's IDENTIFY PACKET data through the transport's identification and the
# ATAPI quirk match, under libFuzzer over the host machine stand-ins.
vorlix_fuzz_target(atapi_identify_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/atapi_identify_fuzz.cc ${VORLIX_ROOT}/sys/dev/ata/atapi_ident.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata.cc ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  INCLUDES ${disk_fuzz_includes}
  LIBS disk_fuzz_machine)
target_compile_definitions(atapi_identify_fuzz PRIVATE VORLIX_HOST=1)
