# Kernel tracing over the test file system (the world of the file-system call tests). The
# writer thread is not started: kthread_create1 is wrapped to keep its body, which the
# tests run themselves; ltsleep is wrapped so the writer's idle wait ends the run and a
# process's wait for the writer times out at once.
include(${CMAKE_CURRENT_LIST_DIR}/vfs_sources.cmake)
set(ktrace_test_src ${vxvfs_src})
list(FILTER ktrace_test_src EXCLUDE REGEX "(kern_prot|kern_subr|kern_lock|subr_pool|subr_fake_malloc|ktrace_standin)\\.cc$")
vorlix_host_test(ktrace_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ktrace_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/kern/kern_ktrace.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${ktrace_test_src}
  LIBS vxproc vxsubr)
target_include_directories(ktrace_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})
target_link_options(ktrace_test PRIVATE -Wl,--wrap=_ZN2vx12kthread_exitEi
  -Wl,--wrap=_ZN2vx15kthread_create1EPFvPvES0_PPNS_4procEPKcz
  -Wl,--wrap=_ZN2vx7ltsleepEPVKviPKciPVNS_10simplelockE)
