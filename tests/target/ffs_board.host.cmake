# Builder images for the board's file-system cases, made before the target build so that
# the test image carries them.
set(ffs_board_dir ${VORLIX_TARGET_DIR}/ffs-board)
file(MAKE_DIRECTORY ${ffs_board_dir})
add_custom_command(OUTPUT ${ffs_board_dir}/ffs_board_images.h
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/ffs_board_images.py $<TARGET_FILE:ffsimg>
    $<TARGET_FILE:ffscheck> ${ffs_board_dir}/ffs_board_images.h
  DEPENDS ffsimg ffscheck ${CMAKE_CURRENT_LIST_DIR}/ffs_board_images.py
  COMMENT "Board file-system images")
add_custom_target(ffs_board_images DEPENDS ${ffs_board_dir}/ffs_board_images.h)
add_dependencies(target ffs_board_images)
