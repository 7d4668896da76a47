# What a SCSI target sends the AIC-6360 core, over the chip model, under libFuzzer.
vorlix_fuzz_target(aic6360_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/aic6360_fuzz.cc ${VORLIX_ROOT}/sys/dev/ic/aic6360.cc
    ${VORLIX_ROOT}/sim/dev/aic6360.cc ${VORLIX_ROOT}/tests/host/dev/ic/aic_scsipi_fake.cc
    ${VORLIX_ROOT}/sim/dev/scsi_bus.cc
  INCLUDES ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
