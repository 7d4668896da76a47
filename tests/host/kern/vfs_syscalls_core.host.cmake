# (Named to follow vfs_syscalls.host.cmake, whose source list it takes.)
# Core dumps over the test file system; the core file's bytes are caught at vn_rdwr.
vorlix_host_test(core_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/core_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/kern/kern_core.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxproc vxsubr)
target_include_directories(core_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})
target_link_options(core_test PRIVATE -Wl,--wrap=_ZN2vx7vn_rdwrEiPNS_5vnodeEPviliiPNS_5ucredEPmPNS_4procE)
