# The P-4032 test image: the P-4032 kernel whose main runs the start-up up to the
# autoconfiguration and the scheduler, then cases on the configured board.
set(p4032_test_libs board_p4032 kern)
if(TARGET kern_zlib)
  list(APPEND p4032_test_libs kern_zlib)
endif()
vorlix_kernel_image(vorlix-P4032-test CONFIG ${SYS}/arch/vorir/compile/P4032
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/p4032_test.cc ${CMAKE_CURRENT_LIST_DIR}/com_p4032_test.cc
  LIBS ${p4032_test_libs})
target_include_directories(vorlix-P4032-test PRIVATE ${VORLIX_ROOT}/tests/target)
