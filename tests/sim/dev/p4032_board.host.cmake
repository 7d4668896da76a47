# The P-4032 as the simulator wires it, from the simulator library.
if(TARGET vorirsim)
  add_executable(simdev_p4032_board_test ${CMAKE_CURRENT_LIST_DIR}/p4032_board_test.cc)
  target_compile_options(simdev_p4032_board_test PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(simdev_p4032_board_test PRIVATE vorirsim GTest::gtest_main)
  add_test(NAME simdev_p4032_board_test COMMAND simdev_p4032_board_test --gtest_brief=1)
  set_tests_properties(simdev_p4032_board_test PROPERTIES LABELS host TIMEOUT 300)
endif()
