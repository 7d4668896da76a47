# The ATA bus layer: identification and modes against the simulator's ATA disk, and the
# channel queue.
set(ATA_SIM_SOURCES ${VORLIX_ROOT}/sim/dev/ata_disk.cc ${VORLIX_ROOT}/sim/dev/ide.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc)
set(ATA_LAYER_SOURCES ${VORLIX_ROOT}/sys/dev/ata/ata.cc ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc)
vorlix_host_test(ata_modes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ata_modes_test.cc ${ATA_SIM_SOURCES} ${ATA_LAYER_SOURCES}
  LIBS kernsupport)
target_include_directories(ata_modes_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)

# IDENTIFY data and the mode choice under libFuzzer for a short seeded time (the fuzzing
# flavour's build).
set(ata_identify_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ata_identify)
file(MAKE_DIRECTORY ${ata_identify_fuzz_dir})
add_test(NAME fuzz_ata_identify
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ata_identify-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ata_identify_fuzz seeds 30 -max_len=600"
  WORKING_DIRECTORY ${ata_identify_fuzz_dir})
set_tests_properties(fuzz_ata_identify PROPERTIES LABELS fuzz TIMEOUT 200)
vorlix_host_test(ata_queue_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ata_queue_test.cc ${ATA_LAYER_SOURCES}
  LIBS kernsupport)
target_include_directories(ata_queue_test PRIVATE ${VORLIX_ROOT}/tests/host/machine)
# wd with the transfer code and the IDE core below it; the services beside them are the
# recording stand-ins of wd_fakes.cc.
set(WD_DRIVER_SOURCES ${VORLIX_ROOT}/sys/dev/ata/wd.cc ${VORLIX_ROOT}/sys/dev/ata/wd_ioctl.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata_wdc.cc ${VORLIX_ROOT}/sys/dev/ic/wdc.cc
    ${VORLIX_ROOT}/sys/kern/subr_disk.cc
    ${VORLIX_ROOT}/sys/kern/subr_humanize.cc ${VORLIX_ROOT}/sys/kern/subr_bufq.cc
    ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc
    ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
    ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc ${ATA_SIM_SOURCES}
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc
    ${CMAKE_CURRENT_LIST_DIR}/wd_fakes.cc ${VORLIX_ROOT}/sys/dev/ata/ata.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc)
vorlix_host_test(wd_attach_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wd_attach_test.cc ${WD_DRIVER_SOURCES}
  LIBS vxsubr kernsupport)
target_include_directories(wd_attach_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
vorlix_host_test(wd_io_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wd_io_test.cc ${WD_DRIVER_SOURCES}
    ${VORLIX_ROOT}/sim/dev/atapi_cd.cc
  LIBS vxsubr kernsupport)
target_include_directories(wd_io_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
vorlix_host_test(atabus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/atabus_test.cc ${VORLIX_ROOT}/sys/dev/ata/atabus.cc
    ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${ATA_LAYER_SOURCES}
  LIBS kernsupport)
target_include_directories(atabus_test PRIVATE ${VORLIX_ROOT}/tests/host/machine)
