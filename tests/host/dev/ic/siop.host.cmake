# The 53c8xx driver's common layer and the PCI front end's table and reset step over a
# register file.
vorlix_host_test(siop_common_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_common_test.cc ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc
    ${VORLIX_ROOT}/sys/dev/pci/siop_pci_common.cc ${CMAKE_CURRENT_LIST_DIR}/siop_fakes.cc
  LIBS kernsupport)
target_include_directories(siop_common_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)

# Script memory and the reselection switches over a plain page; the command blocks; the
# request routine and the scheduler.
vorlix_host_test(siop_sw_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_sw_test.cc ${VORLIX_ROOT}/sys/dev/ic/siop_sw.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_cbd.cc ${VORLIX_ROOT}/sys/dev/ic/siop.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc ${CMAKE_CURRENT_LIST_DIR}/siop_fakes.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_script.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS kernsupport)
target_include_directories(siop_sw_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)

# Target-sent negotiation messages under libFuzzer for a short seeded time.
set(siop_msg_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/siop_msg)
file(MAKE_DIRECTORY ${siop_msg_fuzz_dir})
add_test(NAME fuzz_siop_msg
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/siop_msg-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/siop_msg_fuzz seeds 20 -max_len=32"
  WORKING_DIRECTORY ${siop_msg_fuzz_dir})
set_tests_properties(fuzz_siop_msg PROPERTIES LABELS fuzz TIMEOUT 200)

# The PCI front end's match and attach over a chipset whose steps can fail.
vorlix_host_test(siop_pci_test
  SOURCES ${VORLIX_ROOT}/tests/host/dev/pci/siop_pci_test.cc ${VORLIX_ROOT}/sys/dev/pci/siop_pci.cc
    ${VORLIX_ROOT}/sys/dev/pci/siop_pci_common.cc
  LIBS kernsupport)
target_include_directories(siop_pci_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)

# The driver with its interrupt routine over the simulator's 53c810a, SCSI bus and disks,
# the SCRIPTS program run by the chip model.
vorlix_host_test(siop_intr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_intr_test.cc ${CMAKE_CURRENT_LIST_DIR}/siop_world.cc
    ${CMAKE_CURRENT_LIST_DIR}/siop_fakes.cc ${VORLIX_ROOT}/sys/dev/ic/siop.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_intr.cc ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_sw.cc ${VORLIX_ROOT}/sys/dev/ic/siop_cbd.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_script.cc ${VORLIX_ROOT}/sys/dev/pci/siop_pci_common.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
    ${VORLIX_ROOT}/sim/dev/siop53c810.cc ${VORLIX_ROOT}/sim/dev/pci.cc
    ${VORLIX_ROOT}/sim/dev/scsi_bus.cc ${VORLIX_ROOT}/sim/dev/scsi_disk.cc
    ${VORLIX_ROOT}/sim/dev/disk_image.cc
  LIBS kernsupport)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/siop_world.cc TARGET_DIRECTORY hostobj_tests
  PROPERTIES INCLUDE_DIRECTORIES "${VORLIX_ROOT};${VORLIX_ROOT}/sim;${VORLIX_ROOT}/tests/host/machine")
target_include_directories(siop_intr_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine)

# The driver end to end: the 53c810a and disk models, the real attach, the mid layer and
# a seeded mix of reads and writes with faults, against a model of the disks.
vorlix_host_test(siop_oracle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/siop_oracle_test.cc ${CMAKE_CURRENT_LIST_DIR}/siop_oracle_world.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop.cc ${VORLIX_ROOT}/sys/dev/ic/siop_intr.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_common.cc ${VORLIX_ROOT}/sys/dev/ic/siop_sw.cc
    ${VORLIX_ROOT}/sys/dev/ic/siop_cbd.cc ${VORLIX_ROOT}/sys/dev/ic/siop_script.cc
    ${VORLIX_ROOT}/sys/dev/pci/siop_pci_common.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_base.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_cmds.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_ioctl.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
    ${VORLIX_ROOT}/tests/host/dev/scsipi/scsipi_fixture.cc
    ${VORLIX_ROOT}/sim/dev/siop53c810.cc ${VORLIX_ROOT}/sim/dev/pci.cc
    ${VORLIX_ROOT}/sim/dev/scsi_bus.cc ${VORLIX_ROOT}/sim/dev/scsi_disk.cc
    ${VORLIX_ROOT}/sim/dev/disk_image.cc
  LIBS kernsupport)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/siop_oracle_world.cc TARGET_DIRECTORY hostobj_tests
  PROPERTIES INCLUDE_DIRECTORIES "${VORLIX_ROOT};${VORLIX_ROOT}/sim")
target_include_directories(siop_oracle_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine)

# What a target sends through the whole message in-path under libFuzzer for a short
# seeded time.
set(siop_msgin_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/siop_msgin)
file(MAKE_DIRECTORY ${siop_msgin_fuzz_dir})
add_test(NAME fuzz_siop_msgin
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/siop_msgin-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/siop_msgin_fuzz seeds 30 -max_len=512"
  WORKING_DIRECTORY ${siop_msgin_fuzz_dir})
set_tests_properties(fuzz_siop_msgin PROPERTIES LABELS fuzz TIMEOUT 200)
