# The PCI IDE common code with the Cypress member, over a described configuration space.
vorlix_host_test(cypide_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cypide_test.cc
    ${VORLIX_ROOT}/sys/dev/pci/cypide.cc ${VORLIX_ROOT}/sys/dev/pci/pciide.cc
    ${VORLIX_ROOT}/sys/dev/pci/pciide_common.cc ${VORLIX_ROOT}/sys/dev/pci/cy82c693.cc
    ${VORLIX_ROOT}/sys/dev/pci/pci_map.cc ${VORLIX_ROOT}/sys/dev/pci/pci_subr.cc
    ${VORLIX_ROOT}/sys/dev/ic/wdc.cc ${VORLIX_ROOT}/sys/dev/ata/ata_wdc.cc ${VORLIX_ROOT}/sys/dev/ata/ata.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS kernsupport)
target_include_directories(cypide_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
