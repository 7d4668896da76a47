# Host unit tests of the SCSI bus, its disk targets and the initiator chip models on it.
vorlix_sim_objects(_scsi_model_objs ASAN ${VORLIX_ROOT}/sim/dev/scsi_bus.cc
  ${VORLIX_ROOT}/sim/dev/scsi_disk.cc ${VORLIX_ROOT}/sim/dev/disk_image.cc)
add_executable(scsi_model_test ${CMAKE_CURRENT_LIST_DIR}/scsi_bus_test.cc ${_scsi_model_objs})
target_include_directories(scsi_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(scsi_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(scsi_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(scsi_model_test PRIVATE GTest::gtest_main)
add_test(NAME scsi_model_test COMMAND scsi_model_test --gtest_brief=1)
set_tests_properties(scsi_model_test PROPERTIES LABELS host TIMEOUT 300)

vorlix_sim_objects(_siop_model_objs ASAN ${VORLIX_ROOT}/sim/dev/siop53c810.cc
  ${VORLIX_ROOT}/sim/dev/pci.cc)
add_executable(siop53c810_model_test ${CMAKE_CURRENT_LIST_DIR}/siop53c810_test.cc
  ${_siop_model_objs} ${_scsi_model_objs})
target_include_directories(siop53c810_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(siop53c810_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(siop53c810_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(siop53c810_model_test PRIVATE GTest::gtest_main)
add_test(NAME siop53c810_model_test COMMAND siop53c810_model_test --gtest_brief=1)
set_tests_properties(siop53c810_model_test PROPERTIES LABELS host TIMEOUT 300)
