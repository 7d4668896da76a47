# The 16550's far end under test control (the model's API).
add_executable(sim_uart_far_end_test ${CMAKE_CURRENT_LIST_DIR}/uart_far_end_test.cc)
target_link_libraries(sim_uart_far_end_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_uart_far_end_test COMMAND sim_uart_far_end_test --gtest_brief=1)
set_tests_properties(sim_uart_far_end_test PROPERTIES LABELS host TIMEOUT 120)
add_executable(sim_com2_control_test ${CMAKE_CURRENT_LIST_DIR}/com2_control_test.cc)
target_link_libraries(sim_com2_control_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_com2_control_test COMMAND sim_com2_control_test --gtest_brief=1)
set_tests_properties(sim_com2_control_test PROPERTIES LABELS host TIMEOUT 120)
add_executable(sim_serial_line_test ${CMAKE_CURRENT_LIST_DIR}/serial_line_test.cc)
target_link_libraries(sim_serial_line_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_serial_line_test COMMAND sim_serial_line_test --gtest_brief=1)
set_tests_properties(sim_serial_line_test PROPERTIES LABELS host TIMEOUT 120)
# The script parser and runner under libFuzzer for a short seeded time (the fuzzing build).
set(sim_script_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/sim_script)
file(MAKE_DIRECTORY ${sim_script_fuzz_dir})
add_test(NAME fuzz_sim_script
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/sim-script-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/sim_script_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${sim_script_fuzz_dir})
set_tests_properties(fuzz_sim_script PROPERTIES LABELS fuzz TIMEOUT 120)
