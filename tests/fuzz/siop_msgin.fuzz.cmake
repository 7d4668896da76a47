# What a target sends the 53c8xx driver through the whole message in-path: the driver
# with its SCRIPTS program and interrupt routine over the 53c810a model, under libFuzzer.
vorlix_fuzz_target(siop_msgin_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/siop_msgin_fuzz.cc ${VORLIX_ROOT}/tests/host/dev/ic/siop_oracle_world.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop.cc ${VORLIX_ROOT}/sys/dev/ic/siop_intr.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc ${VORLIX_ROOT}/sys/dev/ic/siop_sw.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_cbd.cc ${VORLIX_ROOT}/sys/dev/ic/siop_script.cc
    ${VORLIX_ROOT}/sys/dev/pci/siop_pci_common.cc
    ${VORLIX_ROOT}/tests/host/dev/ic/siop_fakes.cc
    ${VORLIX_ROOT}/sim/dev/siop53c810.cc ${VORLIX_ROOT}/sim/dev/pci.cc ${VORLIX_ROOT}/sim/dev/scsi_bus.cc
  INCLUDES ${disk_fuzz_includes} ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  LIBS disk_fuzz_machine)
target_compile_definitions(siop_msgin_fuzz PRIVATE VORLIX_HOST=1)
