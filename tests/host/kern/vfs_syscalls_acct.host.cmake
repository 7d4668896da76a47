# (Named to follow vfs_syscalls.host.cmake, whose source list it takes.)
# Process accounting over the test file system (the world of the file-system call tests);
# kthread_exit is wrapped so the watcher's body can be run to its end, and vn_rdwr to see
# the file-size limit in effect at the write.
vorlix_host_test(acct_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acct_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/kern/kern_acct.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxproc vxsubr)
target_include_directories(acct_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})
target_link_options(acct_test PRIVATE -Wl,--wrap=_ZN2vx12kthread_exitEi)
target_link_options(acct_test PRIVATE -Wl,--wrap=_ZN2vx7vn_rdwrEiPNS_5vnodeEPviliiPNS_5ucredEPmPNS_4procE)
