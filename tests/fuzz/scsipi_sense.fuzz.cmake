# Sense data of SCSI and ATAPI devices under libFuzzer, over the host machine stand-ins.
vorlix_fuzz_target(scsipi_sense_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/scsipi_sense_fuzz.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc
  INCLUDES ${disk_fuzz_includes}
  LIBS disk_fuzz_machine)
target_compile_definitions(scsipi_sense_fuzz PRIVATE VORLIX_HOST=1)
