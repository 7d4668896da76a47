# The control-text helpers of the synthetic file systems, in the VFS core test.
vorlix_host_test_sources(vfs_test ${CMAKE_CURRENT_LIST_DIR}/vfs_userstr_test.cc)
