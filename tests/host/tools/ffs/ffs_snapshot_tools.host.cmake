# Snapshots made by the image builder, and the checker's reading of them.
add_executable(ffs_snapshot_tools_test ${CMAKE_CURRENT_LIST_DIR}/ffs_snapshot_tools_test.cc)
target_link_libraries(ffs_snapshot_tools_test PRIVATE ffstools GTest::gtest_main)
target_compile_options(ffs_snapshot_tools_test PRIVATE -Wall)
add_test(NAME ffs_snapshot_tools_test COMMAND ffs_snapshot_tools_test --gtest_brief=1)
set_tests_properties(ffs_snapshot_tools_test PROPERTIES LABELS host TIMEOUT 120)
