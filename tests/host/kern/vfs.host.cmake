set(vxvfs_src
  ${VORLIX_ROOT}/sys/kern/vnode_if.cc ${VORLIX_ROOT}/sys/kern/vfs_init.cc
  ${VORLIX_ROOT}/sys/kern/vfs_subr.cc ${VORLIX_ROOT}/sys/kern/vfs_mount.cc
  ${VORLIX_ROOT}/sys/kern/vfs_export.cc ${VORLIX_ROOT}/sys/kern/vfs_buflist.cc
  ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc ${VORLIX_ROOT}/sys/kern/vfs_class_fallback.cc
  ${VORLIX_ROOT}/sys/kern/event_fallback.cc ${VORLIX_ROOT}/sys/kern/nfs_fallback.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_vnops.cc ${VORLIX_ROOT}/sys/miscfs/deadfs/dead_vnops.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc
  ${VORLIX_ROOT}/sys/kern/kern_prot.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
  ${VORLIX_ROOT}/tests/common/testfs.cc ${VORLIX_ROOT}/tests/common/testfs_spec.cc
  ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc)
vorlix_host_test(vfs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_sysctl_test.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc ${vxvfs_src})
target_include_directories(vfs_test PRIVATE ${VORLIX_ROOT}/tests)
