# Runs each bare-metal simulator test program (tests/sim/mips/*.c, *.S) in deterministic
# mode; a program passes by returning to the monitor (exit status 0).
file(GLOB simtest_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.c ${CMAKE_CURRENT_LIST_DIR}/*.S)
foreach(src IN LISTS simtest_sources)
  get_filename_component(n ${src} NAME_WE)
  add_test(NAME sim_${n}
    COMMAND vorir-sim --deterministic --quiet --max-insns 200000000
      ${VORLIX_TARGET_DIR}/tests/sim/${n})
  set_tests_properties(sim_${n} PROPERTIES LABELS sim TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "FAIL|check failed")
endforeach()
