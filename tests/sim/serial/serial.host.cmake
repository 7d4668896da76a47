# The 16550's far end under test control (the model's API).
add_executable(sim_uart_far_end_test ${CMAKE_CURRENT_LIST_DIR}/uart_far_end_test.cc)
target_link_libraries(sim_uart_far_end_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_uart_far_end_test COMMAND sim_uart_far_end_test --gtest_brief=1)
set_tests_properties(sim_uart_far_end_test PROPERTIES LABELS host TIMEOUT 120)
add_executable(sim_com2_control_test ${CMAKE_CURRENT_LIST_DIR}/com2_control_test.cc)
target_link_libraries(sim_com2_control_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_com2_control_test COMMAND sim_com2_control_test --gtest_brief=1)
set_tests_properties(sim_com2_control_test PROPERTIES LABELS host TIMEOUT 120)
