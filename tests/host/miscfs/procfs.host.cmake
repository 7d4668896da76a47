# procfs mounted on the test root, driven through the system calls of a test process.
vorlix_host_test(procfs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/procfs_test.cc ${CMAKE_CURRENT_LIST_DIR}/miscfs_standin.cc
    ${VORLIX_ROOT}/tests/host/kern/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_vfsops.cc ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_vnops.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_subr.cc ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_ctl.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_status.cc ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_map.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_compat.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxproc vxsubr kernsupport)
target_include_directories(procfs_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
