# Runs the 802.11 board image on the simulated P-5064.
if(TARGET vorir-sim)
  add_test(NAME target_p5064_wlan
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_wlan_board.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-wlan)
  set_tests_properties(target_p5064_wlan PROPERTIES LABELS target TIMEOUT 300)
endif()
