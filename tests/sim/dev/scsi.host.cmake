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

# The SCRIPTS program: checked against its source at build time, run on the chip model.
set(_siop_ss ${VORLIX_ROOT}/sys/dev/ic/siop_script.ss)
set(_siop_cc ${VORLIX_ROOT}/sys/dev/ic/siop_script.cc)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/siop_script.checked
  COMMAND python3 ${VORLIX_ROOT}/tools/siop_asm.py --check ${_siop_ss} ${_siop_cc}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/siop_script.checked
  DEPENDS ${VORLIX_ROOT}/tools/siop_asm.py ${_siop_ss} ${_siop_cc}
  COMMENT "Checking siop_script.cc against siop_script.ss")
add_custom_target(siop_script_check ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/siop_script.checked)
add_test(NAME siop_asm_test COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/siop_asm_test.py ${VORLIX_ROOT})
set_tests_properties(siop_asm_test PROPERTIES LABELS host TIMEOUT 60)

add_executable(siop_script_run_test ${CMAKE_CURRENT_LIST_DIR}/siop_script_run_test.cc ${_siop_cc}
  ${_siop_model_objs} ${_scsi_model_objs})
add_dependencies(siop_script_run_test siop_script_check)
target_include_directories(siop_script_run_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim ${VORLIX_ROOT}/sys)
target_compile_options(siop_script_run_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(siop_script_run_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(siop_script_run_test PRIVATE GTest::gtest_main)
add_test(NAME siop_script_run_test COMMAND siop_script_run_test --gtest_brief=1)
set_tests_properties(siop_script_run_test PROPERTIES LABELS host TIMEOUT 300)
