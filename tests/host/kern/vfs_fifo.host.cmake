# FIFO vnodes over the real local sockets and the real scheduler (the VFS core as the
# cleaning-protocol test links it, after vfs.host.cmake has named its sources).
set(vxfifo_src ${vxvfs_src})
list(FILTER vxfifo_src EXCLUDE REGEX "(kern_prot|kern_subr|kern_lock|subr_pool|subr_fake_malloc)\\.cc$")
vorlix_host_test(fifo_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fifo_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/miscfs/fifofs/fifo_vnops.cc ${vxfifo_src}
  LIBS vxproc vxsubr)
target_include_directories(fifo_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})
