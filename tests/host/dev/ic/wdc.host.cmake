# The IDE controller core over the simulator's IDE cable, ATA disk and ATAPI CD.
vorlix_host_test(wdc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wdc_test.cc ${CMAKE_CURRENT_LIST_DIR}/wdc_cable.cc
    ${VORLIX_ROOT}/sys/dev/ic/wdc.cc ${VORLIX_ROOT}/sys/dev/ata/ata_wdc.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata.cc ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
    ${VORLIX_ROOT}/sim/dev/ata_disk.cc ${VORLIX_ROOT}/sim/dev/atapi_cd.cc
    ${VORLIX_ROOT}/sim/dev/ide.cc ${VORLIX_ROOT}/sim/dev/disk_image.cc
  LIBS kernsupport)
target_include_directories(wdc_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
