# The descriptor file system mounted on the test root, driven through the system calls.
vorlix_host_test(fdesc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fdesc_test.cc ${CMAKE_CURRENT_LIST_DIR}/miscfs_standin.cc
    ${VORLIX_ROOT}/tests/host/kern/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/miscfs/fdesc/fdesc_vfsops.cc ${VORLIX_ROOT}/sys/miscfs/fdesc/fdesc_vnops.cc ${VORLIX_ROOT}/sys/miscfs/genfs/pseudo_vnops.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxtty vxproc vxsubr)
target_include_directories(fdesc_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
