# Boots of the P-5064 from the test root (tests/userland/root) on the simulated ATA disk:
# each writes a copy of the image, which the checker reads afterwards.
# The image and its manifest are made by tests/userland/userland.host.cmake; the CD in
# the secondary channel's drive is the ISO 9660 host tests' -R -J image; the primary
# channel's second drive holds the msdos program's FAT16 and FAT32 volumes and the ntfs
# program's NTFS volume (wd1.img of tests/userland/fat_images.py).
if(TARGET vorir-sim AND EXISTS ${VORLIX_ROOT}/tests/userland/root/manifest.in)
  foreach(c suite askname single no_init cut_off upgrade_cut snapshot)
    add_test(NAME boot_p5064_root_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/root_boot_test.py
              $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              ${CMAKE_BINARY_DIR}/userland/root.img $<TARGET_FILE:ffsimg> $<TARGET_FILE:ffscheck>
              ${CMAKE_BINARY_DIR}/userland/manifest ${CMAKE_BINARY_DIR}/iso9660-images/rj.iso
              ${CMAKE_BINARY_DIR}/fat-images ${CMAKE_BINARY_DIR}/ntfs-board ${c})
    set_tests_properties(boot_p5064_root_${c} PROPERTIES LABELS boot TIMEOUT 600
      RESOURCE_LOCK userland_root_img)
  endforeach()
  # The README's command, which builds first: the build writes the root image again, so
  # no test reading the image runs beside it.
  add_test(NAME boot_p5064_readme_command
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/readme_boot_test.py ${VORLIX_ROOT} ${CMAKE_BINARY_DIR})
  set_tests_properties(boot_p5064_readme_command PROPERTIES LABELS boot TIMEOUT 900
    RESOURCE_LOCK userland_root_img)
endif()
