# The layered toolkit, in the VFS core's test binary (over the test file system).
vorlix_host_test_sources(vfs_test ${CMAKE_CURRENT_LIST_DIR}/layer_test.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/layer_subr.cc ${VORLIX_ROOT}/sys/miscfs/genfs/layer_vnops.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/layer_vfsops.cc)

# A FIFO through the layer, on the real FIFO class (the sources fifo_test links).
vorlix_host_test(layer_fifo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/layer_fifo_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/miscfs/fifofs/fifo_vnops.cc
    ${VORLIX_ROOT}/sys/miscfs/genfs/layer_subr.cc ${VORLIX_ROOT}/sys/miscfs/genfs/layer_vnops.cc
    ${VORLIX_ROOT}/sys/miscfs/genfs/layer_vfsops.cc ${vxfifo_src}
  LIBS vxproc vxsubr)
target_include_directories(layer_fifo_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})
