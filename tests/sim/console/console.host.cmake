add_executable(sim_console_test ${CMAKE_CURRENT_LIST_DIR}/uart16550_test.cc)
target_link_libraries(sim_console_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_console_test COMMAND sim_console_test --gtest_brief=1)
set_tests_properties(sim_console_test PROPERTIES LABELS host TIMEOUT 120)
