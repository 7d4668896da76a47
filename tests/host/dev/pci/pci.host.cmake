# The PCI bus layer over fixture functions plugged into the simulator's PCI bus model.
set(PCI_FIXTURE_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/pci_fixture.cc
  ${VORLIX_ROOT}/sim/dev/pci.cc
  ${VORLIX_ROOT}/sim/dev/pci_bridge.cc)
set(PCI_LAYER_SOURCES
  ${VORLIX_ROOT}/sys/dev/pci/pci_subr.cc
  ${VORLIX_ROOT}/sys/dev/pci/pci_map.cc)
vorlix_host_test(pci_subr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pci_subr_test.cc ${PCI_FIXTURE_SOURCES} ${PCI_LAYER_SOURCES})
target_include_directories(pci_subr_test PRIVATE ${VORLIX_ROOT})
vorlix_host_test(pci_map_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pci_map_test.cc ${PCI_FIXTURE_SOURCES} ${PCI_LAYER_SOURCES})
target_include_directories(pci_map_test PRIVATE ${VORLIX_ROOT})
vorlix_host_test(pci_bus_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pci_bus_test.cc ${PCI_FIXTURE_SOURCES} ${PCI_LAYER_SOURCES}
    ${VORLIX_ROOT}/sys/dev/pci/pci.cc ${VORLIX_ROOT}/sys/dev/pci/ppb.cc
    ${VORLIX_ROOT}/sys/dev/pci/pci_usrreq.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/sys/dev/pci/cy82c693.cc
    ${VORLIX_ROOT}/sys/kern/subr_autoconf.cc ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
    ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc)
target_include_directories(pci_bus_test PRIVATE ${VORLIX_ROOT})
vorlix_host_test(pciconf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pciconf_test.cc ${PCI_FIXTURE_SOURCES}
    ${VORLIX_ROOT}/sys/dev/pci/pciconf.cc ${VORLIX_ROOT}/sys/kern/subr_extent.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/kern_malloc.cc)
target_include_directories(pciconf_test PRIVATE ${VORLIX_ROOT})
