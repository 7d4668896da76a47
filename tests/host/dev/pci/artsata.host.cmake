# The PCI IDE common code with the Intel 31244 member, over a fixture function.
vorlix_host_test(artsata_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/artsata_test.cc ${CMAKE_CURRENT_LIST_DIR}/pciide_chip_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/pci_fixture.cc ${VORLIX_ROOT}/sim/dev/pci.cc
    ${VORLIX_ROOT}/sim/dev/pci_bridge.cc
    ${VORLIX_ROOT}/sys/dev/pci/artsata.cc ${VORLIX_ROOT}/sys/dev/pci/pciide.cc
    ${VORLIX_ROOT}/sys/dev/pci/pciide_common.cc
    ${VORLIX_ROOT}/sys/dev/pci/pci_map.cc ${VORLIX_ROOT}/sys/dev/pci/pci_subr.cc
    ${VORLIX_ROOT}/sys/dev/ic/wdc.cc ${VORLIX_ROOT}/sys/dev/ata/ata_wdc.cc ${VORLIX_ROOT}/sys/dev/ata/ata.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS kernsupport)
target_include_directories(artsata_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
