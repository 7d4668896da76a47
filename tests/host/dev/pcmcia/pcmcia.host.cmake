# The PC-Card socket controller, its ISA front end, the PC-Card bus and the CIS reader,
# over the simulator's 82365 and card models; the CIS on crafted tuple streams; fuzz_cis.
set(PCMCIA_KERNEL
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis_quirks.cc
  ${VORLIX_ROOT}/sys/dev/ic/i82365.cc
  ${VORLIX_ROOT}/sys/dev/isa/pcic_isa.cc)
set(PCMCIA_MODELS
  ${VORLIX_ROOT}/sim/dev/i82365.cc ${VORLIX_ROOT}/sim/dev/pccard.cc
  ${VORLIX_ROOT}/sim/dev/isa.cc ${VORLIX_ROOT}/sim/dev/address_map.cc
  ${VORLIX_ROOT}/sim/dev/ide.cc ${VORLIX_ROOT}/sim/dev/ata_disk.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc ${VORLIX_ROOT}/sim/dev/uart16550.cc
  ${VORLIX_ROOT}/sim/dev/aic6360.cc ${VORLIX_ROOT}/sim/dev/scsi_bus.cc
  ${VORLIX_ROOT}/sim/dev/scsi_disk.cc)
vorlix_host_test(pcmcia_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcmcia_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${PCMCIA_MODELS}
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(pcmcia_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
vorlix_host_test(pcmcia_cis_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cis_test.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis.cc ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis_quirks.cc
  LIBS kernsupport)

set(pcmcia_cis_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/pcmcia_cis)
file(MAKE_DIRECTORY ${pcmcia_cis_fuzz_dir})
add_test(NAME fuzz_cis
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/pcmcia_cis-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/pcmcia_cis_fuzz seeds 20 -max_len=3072"
  WORKING_DIRECTORY ${pcmcia_cis_fuzz_dir})
set_tests_properties(fuzz_cis PROPERTIES LABELS fuzz TIMEOUT 200)
vorlix_host_test(pcmcia_frontend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontend_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${VORLIX_ROOT}/sys/dev/pcmcia/com_pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/wdc_pcmcia.cc ${PCMCIA_MODELS}
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(pcmcia_frontend_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
vorlix_host_test(aic_pcmcia_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aic_pcmcia_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${VORLIX_ROOT}/sys/dev/pcmcia/aic_pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/ic/aic6360.cc ${VORLIX_ROOT}/tests/host/dev/ic/aic_scsipi_fake.cc
  ${PCMCIA_MODELS}
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(aic_pcmcia_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
