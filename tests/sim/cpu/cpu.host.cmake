add_executable(sim_cpu_test ${CMAKE_CURRENT_LIST_DIR}/decode_test.cc ${CMAKE_CURRENT_LIST_DIR}/tlb_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/fpu_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/interrupt_test.cc ${CMAKE_CURRENT_LIST_DIR}/block_test.cc)
target_link_libraries(sim_cpu_test PRIVATE vorirsim GTest::gtest_main)
add_test(NAME sim_cpu_test COMMAND sim_cpu_test --gtest_brief=1)
set_tests_properties(sim_cpu_test PROPERTIES LABELS host TIMEOUT 120)
