# Host unit tests of the wireless card kinds and their access point.
vorlix_sim_objects(_wlan_objs UBSAN
  ${VORLIX_ROOT}/sim/dev/wlan_ap.cc ${VORLIX_ROOT}/sim/dev/pccard_wlan.cc
  ${VORLIX_ROOT}/sim/dev/hermes.cc ${VORLIX_ROOT}/sim/dev/raylink.cc
  ${VORLIX_ROOT}/sim/dev/i82365.cc ${VORLIX_ROOT}/sim/dev/pccard.cc
  ${VORLIX_ROOT}/sim/dev/isa.cc ${VORLIX_ROOT}/sim/dev/address_map.cc
  ${VORLIX_ROOT}/sim/dev/ide.cc ${VORLIX_ROOT}/sim/dev/ata_disk.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc ${VORLIX_ROOT}/sim/dev/uart16550.cc
  ${VORLIX_ROOT}/sim/dev/aic6360.cc ${VORLIX_ROOT}/sim/dev/scsi_bus.cc ${VORLIX_ROOT}/sim/dev/scsi_disk.cc)
add_executable(wlan_model_test ${CMAKE_CURRENT_LIST_DIR}/wlan_test.cc ${_wlan_objs})
target_include_directories(wlan_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(wlan_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined -fno-sanitize-recover=undefined)
target_link_options(wlan_model_test PRIVATE -fsanitize=undefined)
target_link_libraries(wlan_model_test PRIVATE GTest::gtest_main)
add_test(NAME wlan_model_test COMMAND wlan_model_test --gtest_brief=1)
set_tests_properties(wlan_model_test PROPERTIES LABELS host TIMEOUT 300)
