# PC-Cards in the simulated P-5064's sockets: the attach lines of both ATA card modes
# and the serial card.
if(TARGET vorir-sim)
  add_test(NAME boot_p5064_pccard
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/pccard_boot_test.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P5064)
  set_tests_properties(boot_p5064_pccard PROPERTIES LABELS boot TIMEOUT 300)
endif()
