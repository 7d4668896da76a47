# The VFS core with the test file system and device vnodes, for the tests that run on it
# (included by fragments anywhere in the tree, whatever their order).
set(vxvfs_src
  ${VORLIX_ROOT}/sys/kern/vnode_if.cc ${VORLIX_ROOT}/sys/kern/vfs_init.cc
  ${VORLIX_ROOT}/sys/kern/vfs_subr.cc ${VORLIX_ROOT}/sys/kern/vfs_mount.cc
  ${VORLIX_ROOT}/sys/kern/vfs_export.cc ${VORLIX_ROOT}/sys/kern/vfs_buflist.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/radix_export.cc
  ${VORLIX_ROOT}/sys/kern/vfs_cache.cc ${VORLIX_ROOT}/sys/kern/vfs_lookup.cc
  ${VORLIX_ROOT}/sys/kern/vfs_getcwd.cc ${VORLIX_ROOT}/sys/kern/vfs_getcwd_dirent.cc
  ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc ${VORLIX_ROOT}/tests/host/kern/vfs_class_standin.cc
  ${VORLIX_ROOT}/sys/kern/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc ${VORLIX_ROOT}/tests/host/kern/ktrace_standin.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_vnops.cc ${VORLIX_ROOT}/sys/miscfs/deadfs/dead_vnops.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc
  ${VORLIX_ROOT}/sys/kern/kern_prot.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
  ${VORLIX_ROOT}/tests/common/testfs.cc ${VORLIX_ROOT}/sys/miscfs/specfs/spec_vnops.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc
  ${VORLIX_ROOT}/tests/host/kern/spec_world.cc
  ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc ${VORLIX_ROOT}/tests/host/kern/vfs_nocache.cc)
