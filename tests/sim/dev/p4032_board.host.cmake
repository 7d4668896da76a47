# The P-4032 as the simulator wires it, from the simulator library.
if(TARGET vorirsim)
  add_executable(simdev_p4032_board_test ${CMAKE_CURRENT_LIST_DIR}/p4032_board_test.cc)
  target_compile_options(simdev_p4032_board_test PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(simdev_p4032_board_test PRIVATE vorirsim GTest::gtest_main)
  add_test(NAME simdev_p4032_board_test COMMAND simdev_p4032_board_test --gtest_brief=1)
  set_tests_properties(simdev_p4032_board_test PROPERTIES LABELS host TIMEOUT 300)
endif()

# The command line refuses what the P-4032 does not have, and names its sources.
if(TARGET vorir-sim)
  add_test(NAME sim_p4032_no_isa COMMAND vorir-sim --board p4032 --isa-irq 3 no-image)
  set_tests_properties(sim_p4032_no_isa PROPERTIES LABELS sim
    PASS_REGULAR_EXPRESSION "the p4032 has no ISA bus")
  add_test(NAME sim_p4032_sources COMMAND vorir-sim --board p4032 --irq-source ide0 no-image)
  set_tests_properties(sim_p4032_sources PROPERTIES LABELS sim
    PASS_REGULAR_EXPRESSION "bad --irq-source ide0 \\(the p4032 has: pci0 pci1 pci2 pci3 pcictlr floppy keyboard com1 com2 centronics gpio rtc\\)")
  add_test(NAME sim_p4032_no_ide COMMAND vorir-sim --board p4032 --disk 0:0=no-disk no-image)
  set_tests_properties(sim_p4032_no_ide PROPERTIES LABELS sim
    PASS_REGULAR_EXPRESSION "the p4032 has no IDE controller")
endif()

# Only the P-4032 has a printer port to write out.
if(TARGET vorir-sim)
  add_test(NAME sim_p5064_no_printer COMMAND vorir-sim --board p5064 --printer-out /dev/null no-image)
  set_tests_properties(sim_p5064_no_printer PROPERTIES LABELS sim
    PASS_REGULAR_EXPRESSION "the p5064 has no printer port \\(--printer-out\\)")
endif()
