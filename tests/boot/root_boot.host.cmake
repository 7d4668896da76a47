# Boots of the P-5064 from the test root (tests/userland/root) on the simulated ATA disk:
# each writes a copy of the image, which the checker reads afterwards.
# The image and its manifest are made by tests/userland/userland.host.cmake.
if(TARGET vorir-sim AND EXISTS ${VORLIX_ROOT}/tests/userland/root/manifest.in)
  foreach(c suite askname single no_init cut_off upgrade_cut snapshot)
    add_test(NAME boot_p5064_root_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/root_boot_test.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              ${CMAKE_BINARY_DIR}/userland/root.img $<TARGET_FILE:ffsimg> $<TARGET_FILE:ffscheck>
              ${CMAKE_BINARY_DIR}/userland/manifest ${c})
    set_tests_properties(boot_p5064_root_${c} PROPERTIES LABELS boot TIMEOUT 600)
  endforeach()
endif()
