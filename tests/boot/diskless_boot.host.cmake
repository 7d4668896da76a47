# Diskless boots over the NFS tool on a socket cable (diskless_boot_test.py); in the
# two-board case the P-5064 serves the P-4032's root from its disk.
if(TARGET vorir-sim)
  foreach(c p4032 p4032_bootp p4032_mntv2 p4032_askname p5064_nodisk p4032_dnsmasq)
    add_test(NAME diskless_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/diskless_boot_test.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P4032
              ${VORLIX_TARGET_DIR}/sys/vorlix-P5064 ${CMAKE_BINARY_DIR}/userland/manifest-p4032 ${c})
    set_tests_properties(diskless_${c} PROPERTIES LABELS boot TIMEOUT 1500 SKIP_RETURN_CODE 77)
  endforeach()
  add_test(NAME diskless_two_boards
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/diskless_boot_test.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P4032
            ${VORLIX_TARGET_DIR}/sys/vorlix-P5064 ${CMAKE_BINARY_DIR}/userland/manifest-p4032 two_boards
            $<TARGET_FILE:ffsimg> $<TARGET_FILE:ffscheck> ${CMAKE_BINARY_DIR}/userland/manifest)
  set_tests_properties(diskless_two_boards PROPERTIES LABELS boot TIMEOUT 2700 SKIP_RETURN_CODE 77)
  # Leases between the two boards: the P-4032 is evicted by the P-5064's local write.
  add_test(NAME nfs_leases_two_boards
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/diskless_boot_test.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P4032
            ${VORLIX_TARGET_DIR}/sys/vorlix-P5064 ${CMAKE_BINARY_DIR}/userland/manifest-p4032
            leases_two_boards $<TARGET_FILE:ffsimg> ${CMAKE_BINARY_DIR}/userland/manifest)
  set_tests_properties(nfs_leases_two_boards PROPERTIES LABELS boot TIMEOUT 1800 SKIP_RETURN_CODE 77)
  # The README's P-4032 command, which builds first (see boot_p5064_readme_command).
  add_test(NAME boot_p4032_readme_command
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/readme_boot_test.py ${VORLIX_ROOT} ${CMAKE_BINARY_DIR}
            p4032)
  set_tests_properties(boot_p4032_readme_command PROPERTIES LABELS boot TIMEOUT 1500
    RESOURCE_LOCK userland_root_img)
endif()
