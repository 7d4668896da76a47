# The ATAPI transport over the IDE controller core, against the simulator's ATAPI CD-ROM.
vorlix_host_test(atapi_wdc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/atapi_wdc_test.cc ${VORLIX_ROOT}/sys/dev/ata/atapi_wdc.cc
    ${VORLIX_ROOT}/tests/host/dev/ic/wdc_cable.cc
    ${VORLIX_ROOT}/sys/dev/ata/atapi_ident.cc
    ${VORLIX_ROOT}/sys/dev/ic/wdc.cc ${VORLIX_ROOT}/sys/dev/ata/ata_wdc.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata.cc ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_base.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_cmds.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_ioctl.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/atapiconf.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
    ${VORLIX_ROOT}/sim/dev/ata_disk.cc ${VORLIX_ROOT}/sim/dev/atapi_cd.cc
    ${VORLIX_ROOT}/sim/dev/ide.cc ${VORLIX_ROOT}/sim/dev/disk_image.cc
  LIBS kernsupport)
target_include_directories(atapi_wdc_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)

# IDENTIFY PACKET data through the transport's identification under libFuzzer for a short
# seeded time (the fuzzing flavour's build).
set(atapi_identify_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/atapi_identify)
file(MAKE_DIRECTORY ${atapi_identify_fuzz_dir})
add_test(NAME fuzz_atapi_identify
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/atapi_identify-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/atapi_identify_fuzz seeds 20 -max_len=512"
  WORKING_DIRECTORY ${atapi_identify_fuzz_dir})
set_tests_properties(fuzz_atapi_identify PROPERTIES LABELS fuzz TIMEOUT 200)
