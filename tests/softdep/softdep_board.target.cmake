# The soft-dependency board image: the P-5064 kernel whose main runs the start-up through
# the autoconfiguration, then a workload on the root it mounts from the ATA disk.
set(softdep_board_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND softdep_board_libs kern_zlib)
endif()
vorlix_kernel_image(vorlix-P5064-softdep CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/softdep_board_test.cc
  LIBS ${softdep_board_libs})
target_include_directories(vorlix-P5064-softdep PRIVATE ${VORLIX_ROOT}/tests/target)
