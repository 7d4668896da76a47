# Host unit tests of the board device models. The tests link the models' own objects
# (vorlix_sim_objects), not the simulator library.
set(SIMDEV_MODELS
  ${VORLIX_ROOT}/sim/dev/address_map.cc
  ${VORLIX_ROOT}/sim/dev/isa.cc
  ${VORLIX_ROOT}/sim/dev/i8259.cc
  ${VORLIX_ROOT}/sim/dev/mc146818.cc
  ${VORLIX_ROOT}/sim/dev/p5064_intc.cc
  ${VORLIX_ROOT}/sim/dev/pci.cc
  ${VORLIX_ROOT}/sim/dev/v962.cc
  ${VORLIX_ROOT}/sim/dev/pci_bridge.cc
  ${VORLIX_ROOT}/sim/dev/cy82c693.cc
  ${VORLIX_ROOT}/sim/dev/pciide.cc
  ${VORLIX_ROOT}/sim/dev/ide.cc
  ${VORLIX_ROOT}/sim/dev/i8237.cc
  ${VORLIX_ROOT}/sim/dev/fdc765.cc
  ${VORLIX_ROOT}/sim/dev/i82365.cc
  ${VORLIX_ROOT}/sim/dev/raylink.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc)
vorlix_sim_objects(_simdev_objs UBSAN ${SIMDEV_MODELS})
add_executable(simdev_test
  ${CMAKE_CURRENT_LIST_DIR}/i8259_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/mc146818_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/p5064_intc_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/pci_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/isa_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/event_cache_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/i8237_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/fdc765_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/i82365_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/raylink_test.cc
  ${_simdev_objs})
target_include_directories(simdev_test PRIVATE ${VORLIX_ROOT})
target_compile_options(simdev_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined -fno-sanitize-recover=undefined)
target_link_options(simdev_test PRIVATE -fsanitize=undefined)
target_link_libraries(simdev_test PRIVATE GTest::gtest_main)
add_test(NAME simdev_test COMMAND simdev_test --gtest_brief=1)
set_tests_properties(simdev_test PROPERTIES LABELS host TIMEOUT 300)

# The MIPS test programs (simdev.target.cmake) on the simulated P-5064, in deterministic
# mode; a program passes by returning to the monitor without a failed check.
function(simdev_sim_test name image)
  add_test(NAME ${name}
    COMMAND vorir-sim --deterministic --quiet --max-insns 400000000 ${ARGN}
      ${VORLIX_TARGET_DIR}/tests/sim/simdev_${image})
  set_tests_properties(${name} PROPERTIES LABELS sim TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "FAIL|check failed")
endfunction()
simdev_sim_test(simdev_isa_irq isa_irq --isa-irq 5@20000 --isa-irq 10@40000)
simdev_sim_test(simdev_rtc_irq rtc_irq)
simdev_sim_test(simdev_bus_error bus_error)
simdev_sim_test(simdev_board_controls board_controls --irq-source ethernet@20000-21000 --debug-switch 40000)
simdev_sim_test(simdev_cal_timer cal_timer)
simdev_sim_test(simdev_cal_timer_133mhz cal_timer --cpu-mhz 133 --env counthz=66500000)

# The P-5064 as the simulator wires it, from the simulator library.
if(TARGET vorirsim)
  add_executable(simdev_board_test ${CMAKE_CURRENT_LIST_DIR}/p5064_board_test.cc)
  target_compile_options(simdev_board_test PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_link_libraries(simdev_board_test PRIVATE vorirsim GTest::gtest_main)
  add_test(NAME simdev_board_test COMMAND simdev_board_test --gtest_brief=1)
  set_tests_properties(simdev_board_test PROPERTIES LABELS host TIMEOUT 300)
endif()
