# Host unit tests of the tulip Ethernet controller, its PHY and serial ROM, driven through
# the PCI bus with host memory behind the bridge's inbound window.
add_executable(tulip_test
  ${CMAKE_CURRENT_LIST_DIR}/tulip_test.cc
  ${VORLIX_ROOT}/sim/dev/pci.cc
  ${VORLIX_ROOT}/sim/dev/v962.cc
  ${VORLIX_ROOT}/sim/dev/tulip.cc
  ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  ${VORLIX_ROOT}/sim/dev/microwire_eeprom.cc)
target_include_directories(tulip_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(tulip_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(tulip_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(tulip_test PRIVATE GTest::gtest_main ZLIB::ZLIB)
add_test(NAME tulip_test COMMAND tulip_test --gtest_brief=1)
set_tests_properties(tulip_test PROPERTIES LABELS host TIMEOUT 300)

# The cable's host end: two controllers over one socket path, the journal and its replay,
# the --net arguments.
add_executable(netpeer_test
  ${CMAKE_CURRENT_LIST_DIR}/netpeer_test.cc
  ${VORLIX_ROOT}/sim/board/netpeer.cc
  ${VORLIX_ROOT}/sim/dev/pci.cc
  ${VORLIX_ROOT}/sim/dev/v962.cc
  ${VORLIX_ROOT}/sim/dev/tulip.cc
  ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  ${VORLIX_ROOT}/sim/dev/microwire_eeprom.cc)
target_include_directories(netpeer_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(netpeer_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(netpeer_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(netpeer_test PRIVATE GTest::gtest_main)
add_test(NAME netpeer_test COMMAND netpeer_test --gtest_brief=1)
set_tests_properties(netpeer_test PROPERTIES LABELS host TIMEOUT 300)

# The controller as the P-5064 wires it, from the simulator library.
if(TARGET vorirsim)
  add_executable(tulip_board_test ${CMAKE_CURRENT_LIST_DIR}/tulip_board_test.cc)
  target_compile_options(tulip_board_test PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(tulip_board_test PRIVATE vorirsim GTest::gtest_main)
  add_test(NAME tulip_board_test COMMAND tulip_board_test --gtest_brief=1)
  set_tests_properties(tulip_board_test PROPERTIES LABELS host TIMEOUT 300)
endif()
