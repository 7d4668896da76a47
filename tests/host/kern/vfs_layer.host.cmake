# The layered toolkit, in the VFS core's test binary (over the test file system).
target_sources(vfs_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/layer_test.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/layer_subr.cc ${VORLIX_ROOT}/sys/miscfs/genfs/layer_vnops.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/layer_vfsops.cc)
