# Runs the soft-dependency board image on a disk the runner makes, stops copies of the run
# inside the workload and checks every disk left behind with ffscheck.
if(TARGET vorir-sim)
  add_test(NAME target_p5064_softdep
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_softdep_board.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-softdep
            ${CMAKE_CURRENT_BINARY_DIR}/softdep-run $<TARGET_FILE:ffsimg> $<TARGET_FILE:ffscheck>)
  set_tests_properties(target_p5064_softdep PROPERTIES LABELS target TIMEOUT 600)
endif()
