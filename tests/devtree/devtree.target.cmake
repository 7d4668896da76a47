# The device-tree test image: the P-5064 kernel whose main runs the start-up up to the
# autoconfiguration, then cases against the configured tree.
set(devtree_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND devtree_libs kern_zlib)
endif()
vorlix_kernel_image(vorlix-P5064-devtree CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/devtree_test.cc ${CMAKE_CURRENT_LIST_DIR}/com_devtree_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/pty_devtree_test.cc
  LIBS ${devtree_libs})
target_include_directories(vorlix-P5064-devtree PRIVATE ${VORLIX_ROOT}/tests/target)
