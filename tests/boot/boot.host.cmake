# Boot tests: both images in the simulator, deterministic. Both boards set their clock
# only once a root is mounted, and a plain boot here has none (the P-5064's disk and the
# P-4032's server are missing): the clock-chip cases wait for a root mount.
if(TARGET vorir-sim)
  foreach(c default calibration calibration_too_slow memsize_mb memsize_bytes memsize_hex memsize_missing
            memsize_too_large memsize_zero memsize_too_small bootflags_known
            bootflags_all bootflags_unknown ethaddr_short ethaddr_malformed secondary_r5000
            secondary_r4000sc lwp0_bound no_fpu clock_ticks debug_switch proc0_set_up proc1_forked
            disk cdrom scsi root_diskless root_ask_disk debugger_session)
    add_test(NAME boot_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot_test.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P5064 ${c})
    set_tests_properties(boot_p5064_${c} PROPERTIES LABELS boot TIMEOUT 300)
  endforeach()
  foreach(c default calibration calibration_too_slow memsize_mb memsize_bytes memsize_hex memsize_missing
            memsize_too_large memsize_zero memsize_too_small bootflags_known
            bootflags_all bootflags_unknown ethaddr_short ethaddr_malformed ethaddr_colons
            ethaddr_dots ethaddr_spaces lwp0_bound no_fpu clock_ticks debug_switch
            bus_error power_failure all_errors proc0_set_up proc1_forked debugger_regs)
    add_test(NAME boot_p4032_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/boot_test.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P4032 ${c} p4032)
    set_tests_properties(boot_p4032_${c} PROPERTIES LABELS boot TIMEOUT 300)
  endforeach()
endif()

# Run-ending exception cases of the target test image.
if(TARGET vorir-sim)
  foreach(c outofworld outofworld_usersp fatal trace debugswitch watch)
    add_test(NAME boot_p5064_exc_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/exception_boot_test.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-test ${c})
    set_tests_properties(boot_p5064_exc_${c} PROPERTIES LABELS boot TIMEOUT 300)
  endforeach()
endif()
