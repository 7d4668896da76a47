# The file-system system calls over the test file system, the descriptor layer and the
# process layer; sleeps are scripted.
set(vxvfs_calls_src ${vxvfs_src})
list(FILTER vxvfs_calls_src EXCLUDE REGEX "(kern_prot|kern_subr|kern_lock|subr_pool|subr_fake_malloc)\\.cc$")
vorlix_host_test(vfs_syscalls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_syscalls_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_mount_calls_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxproc vxsubr)
target_include_directories(vfs_syscalls_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})
# A pool allocation that sleeps, for the tests of what may change meanwhile.
target_link_options(vfs_syscalls_test PRIVATE -Wl,--wrap=_ZN2vx8pool_getEPNS_4poolEi)
