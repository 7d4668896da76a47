# Host unit tests of the IDE models: the PCI IDE function, ATA disks and the ATAPI CD.
# SIMDEV_MODELS comes from tests/sim/dev (fragments are included in path order).
vorlix_sim_objects(_ide_objs ASAN ${SIMDEV_MODELS}
  ${VORLIX_ROOT}/sim/dev/ata_disk.cc
  ${VORLIX_ROOT}/sim/dev/atapi_cd.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc
  ${VORLIX_ROOT}/sim/dev/test_control.cc)
add_executable(ide_test ${CMAKE_CURRENT_LIST_DIR}/ide_test.cc ${_ide_objs})
target_include_directories(ide_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(ide_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(ide_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(ide_test PRIVATE GTest::gtest_main)
add_test(NAME ide_test COMMAND ide_test --gtest_brief=1)
set_tests_properties(ide_test PROPERTIES LABELS host TIMEOUT 300)

# The MIPS programs (simide.target.cmake) on the simulated P-5064 against images made by
# Debian's tools; ide_run.py makes the images, runs the program and checks what it wrote.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
foreach(t probe pio dma lba48 faults atapi_read atapi_media snapshot usage)
  add_test(NAME simide_${t}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ide_run.py ${t}
      $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/tests/sim ${CMAKE_CURRENT_BINARY_DIR}/simide-${t})
  set_tests_properties(simide_${t} PROPERTIES LABELS sim TIMEOUT 300)
endforeach()
