# kernfs mounted on the test root, through the system calls, over a recording key engine.
vorlix_host_test(kernfs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernfs_test.cc ${CMAKE_CURRENT_LIST_DIR}/miscfs_standin.cc
    ${VORLIX_ROOT}/tests/host/kern/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/miscfs/kernfs/kernfs_vfsops.cc ${VORLIX_ROOT}/sys/miscfs/kernfs/kernfs_vnops.cc ${VORLIX_ROOT}/sys/miscfs/genfs/pseudo_vnops.cc
    ${VORLIX_ROOT}/sys/miscfs/kernfs/kernfs_subr.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxproc vxsubr kernsupport)
target_include_directories(kernfs_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
# The key stand-in's dumps are not real chains: their copy and free are the test's.
target_link_options(kernfs_test PRIVATE -Wl,--wrap=_ZN2vx10m_copydataEPNS_4mbufEiiPv
  -Wl,--wrap=_ZN2vx7m_freemEPNS_4mbufE)
