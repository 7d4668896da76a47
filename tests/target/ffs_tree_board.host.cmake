# The empty disk of the board's tree case, made before the target build so that the test
# image carries it (next to the read cases' images).
set(ffs_tree_dir ${VORLIX_TARGET_DIR}/ffs-board)
file(MAKE_DIRECTORY ${ffs_tree_dir})
add_custom_command(OUTPUT ${ffs_tree_dir}/ffs_tree_board_image.h
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/ffs_tree_board_image.py $<TARGET_FILE:ffsimg>
    $<TARGET_FILE:ffscheck> ${ffs_tree_dir}/ffs_tree_board_image.h
  DEPENDS ffsimg ffscheck ${CMAKE_CURRENT_LIST_DIR}/ffs_tree_board_image.py
  COMMENT "The board tree case's disk")
add_custom_target(ffs_tree_board_image DEPENDS ${ffs_tree_dir}/ffs_tree_board_image.h)
add_dependencies(target ffs_tree_board_image)
