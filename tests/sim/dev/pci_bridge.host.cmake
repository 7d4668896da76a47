# The simulator's PCI-PCI bridge model over its own bus models.
vorlix_sim_objects(_bridge_objs UBSAN
  ${VORLIX_ROOT}/sim/dev/pci.cc ${VORLIX_ROOT}/sim/dev/pci_bridge.cc ${VORLIX_ROOT}/sim/dev/v962.cc)
add_executable(simdev_pci_bridge_test ${CMAKE_CURRENT_LIST_DIR}/pci_bridge_test.cc ${_bridge_objs})
target_include_directories(simdev_pci_bridge_test PRIVATE ${VORLIX_ROOT})
target_compile_options(simdev_pci_bridge_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined -fno-sanitize-recover=undefined)
target_link_options(simdev_pci_bridge_test PRIVATE -fsanitize=undefined)
target_link_libraries(simdev_pci_bridge_test PRIVATE GTest::gtest_main)
add_test(NAME simdev_pci_bridge_test COMMAND simdev_pci_bridge_test --gtest_brief=1)
set_tests_properties(simdev_pci_bridge_test PROPERTIES LABELS host TIMEOUT 300)
