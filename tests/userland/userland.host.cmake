# The test root image, built from tests/userland/root with the project's ffsimg out of
# the programs the target build made (never committed), and checked by ffscheck; the
# runtime's formatting and the runner's list and report lines, natively.
set(USERLAND_IMAGE_DIR ${CMAKE_BINARY_DIR}/userland)
file(MAKE_DIRECTORY ${USERLAND_IMAGE_DIR})
set(USERLAND_BIN ${VORLIX_TARGET_DIR}/userland)
set(USERLAND_SRC ${CMAKE_CURRENT_LIST_DIR}/root)
# The isofs program's manifests, written with the ISO 9660 host tests' images (the suite
# boot's CD is their -R -J image).
set(USERLAND_ISO_DIR ${CMAKE_BINARY_DIR}/iso9660-images)
# The msdos program's FAT volumes, made by mkfs.fat and mtools: the FAT12 one in the root,
# the FAT16 and FAT32 ones on the suite boot's second disk, and what the tools said of
# them.
set(USERLAND_FAT_DIR ${CMAKE_BINARY_DIR}/fat-images)
add_custom_command(OUTPUT ${USERLAND_FAT_DIR}/msdos.txt ${USERLAND_FAT_DIR}/fat12.img
    ${USERLAND_FAT_DIR}/wd1.img
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/fat_images.py ${USERLAND_FAT_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fat_images.py ${VORLIX_ROOT}/tests/common/disklabel.py
  COMMENT "FAT volumes of the msdos program")
add_custom_target(userland_fat_images DEPENDS ${USERLAND_FAT_DIR}/msdos.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/root/manifest.in ${USERLAND_IMAGE_DIR}/manifest @ONLY)
# The P-4032's root, served over NFS from the tool's memory: the same tree without what
# only the P-5064's ATA drives can use, and its own list of the suite (root/tests-p4032).
set(P4032_ROOT_DROP /bin/isofs /bin/msdos /dev/cd0a /dev/wd1a /dev/wd1b /etc/isofs.txt
  /etc/msdos.txt /etc/fat12.img)
file(STRINGS ${USERLAND_IMAGE_DIR}/manifest _lines)
set(_p4032 "")
foreach(_l IN LISTS _lines)
  string(REGEX MATCH "^[^ ]+" _path "${_l}")
  if(_path IN_LIST P4032_ROOT_DROP)
    continue()
  endif()
  if(_path STREQUAL "/etc/tests")
    string(REPLACE "${USERLAND_SRC}/tests" "${USERLAND_SRC}/tests-p4032" _l "${_l}")
  endif()
  string(APPEND _p4032 "${_l}\n")
endforeach()
file(WRITE ${USERLAND_IMAGE_DIR}/manifest-p4032 "${_p4032}")
set(USERLAND_IMAGE ${USERLAND_IMAGE_DIR}/root.img)
set(USERLAND_FFSIMG_ARGS --manifest ${USERLAND_IMAGE_DIR}/manifest --size 32m --time 1700000000
  --seed 1)
# The disk label of the wd driver's tests, in the file system's boot area: partition a
# (type 7, the fast file system) is the whole 32 MB disk at sector 0, b (dumps) is empty,
# c and d the whole disk. Without the label wd0a cannot be opened.
set(USERLAND_LABEL)
if(EXISTS ${VORLIX_ROOT}/tests/common/disklabel.py)
  set(USERLAND_LABEL COMMAND python3 ${VORLIX_ROOT}/tests/common/disklabel.py write
    ${USERLAND_IMAGE} --secperunit 65536 --part 0:65536:7 --part 0:0:0 --part 0:65536:0
    --part 0:65536:0)
endif()
# The image the memfs program serves from its own memory: a file to read, one to remove.
file(WRITE ${USERLAND_IMAGE_DIR}/mfs-hello "served from a process's memory\n")
file(WRITE ${USERLAND_IMAGE_DIR}/mfs-gone "removed by the client\n")
file(WRITE ${USERLAND_IMAGE_DIR}/mfs-manifest
  "/hello f 0644 0 0 1700000000.0 1700000000.0 1700000000.0 1700000000.0 0x0 ${USERLAND_IMAGE_DIR}/mfs-hello\n"
  "/gone f 0644 0 0 1700000000.0 1700000000.0 1700000000.0 1700000000.0 0x0 ${USERLAND_IMAGE_DIR}/mfs-gone\n")
# The programs are the target build's; it runs on every build, so the image does too.
add_custom_target(userland_root ALL
  COMMAND $<TARGET_FILE:ffsimg> --manifest ${USERLAND_IMAGE_DIR}/mfs-manifest --size 512k
    --time 1700000000 --seed 1 ${USERLAND_IMAGE_DIR}/mfs.img
  COMMAND $<TARGET_FILE:ffsimg> ${USERLAND_FFSIMG_ARGS} ${USERLAND_IMAGE}
  ${USERLAND_LABEL}
  BYPRODUCTS ${USERLAND_IMAGE} ${USERLAND_IMAGE_DIR}/mfs.img
  COMMENT "Building the test root image")
add_dependencies(userland_root target ffsimg cd9660_images userland_fat_images)
add_test(NAME userland_root_image
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_root.sh $<TARGET_FILE:ffsimg>
    $<TARGET_FILE:ffscheck> ${USERLAND_IMAGE} ${USERLAND_FFSIMG_ARGS})
set_tests_properties(userland_root_image PROPERTIES LABELS host TIMEOUT 120
  RESOURCE_LOCK userland_root_img)

# The number header as the target build makes it, for the test's table of rows.
add_custom_command(OUTPUT ${USERLAND_IMAGE_DIR}/usys.h
  COMMAND python3 ${VORLIX_ROOT}/tests/userprog/gen_stubs.py --header
    ${VORLIX_ROOT}/sys/kern/init_sysent.cc > ${USERLAND_IMAGE_DIR}/usys.h
  DEPENDS ${VORLIX_ROOT}/tests/userprog/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc)
add_executable(userland_runtime_test ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cc
  ${VORLIX_ROOT}/tests/userprog/fmt.c ${CMAKE_CURRENT_LIST_DIR}/runlist.c
  ${USERLAND_IMAGE_DIR}/usys.h)
target_include_directories(userland_runtime_test PRIVATE ${VORLIX_ROOT}/tests/userprog
  ${CMAKE_CURRENT_LIST_DIR} ${USERLAND_IMAGE_DIR})
target_compile_options(userland_runtime_test PRIVATE -Wall ${VORLIX_HOST_SANITIZE})
target_link_options(userland_runtime_test PRIVATE ${VORLIX_HOST_SANITIZE})
target_link_libraries(userland_runtime_test PRIVATE GTest::gtest_main Threads::Threads)
add_test(NAME userland_runtime_test COMMAND userland_runtime_test --gtest_brief=1)
set_tests_properties(userland_runtime_test PROPERTIES LABELS host TIMEOUT 60)
