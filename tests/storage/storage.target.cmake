# The storage test image: the P-5064 kernel whose main runs the start-up through the end
# of the autoconfiguration, then cases against the ATA disk the runner gives it.
set(storage_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND storage_libs kern_zlib)
endif()
vorlix_kernel_image(vorlix-P5064-storage CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/storage_test.cc ${CMAKE_CURRENT_LIST_DIR}/storage_disks_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/storage_ccd_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/storage_cd_test.cc ${CMAKE_CURRENT_LIST_DIR}/storage_acard_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/storage_isa_test.cc ${CMAKE_CURRENT_LIST_DIR}/storage_pccard_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/storage_aic_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/storage_scsi_test.cc ${CMAKE_CURRENT_LIST_DIR}/storage_xfer.cc
  LIBS ${storage_libs})
target_include_directories(vorlix-P5064-storage PRIVATE ${VORLIX_ROOT}/tests/target)
