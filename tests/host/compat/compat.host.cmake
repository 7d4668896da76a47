# The old interfaces: terminal request translation over the terminal world.
vorlix_host_test(tty_43_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tty_43_test.cc ${VORLIX_ROOT}/tests/host/kern/tty_world.cc
  LIBS vxtty vxproc)
target_include_directories(tty_43_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# The old signal calls over the signal world (real signal code, host LWPs).
vorlix_host_test(sig_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sig_compat_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
target_include_directories(sig_compat_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# The old information, limit and host calls, with the stack gap and the flag table.
vorlix_host_test(info_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/info_compat_test.cc
    ${VORLIX_ROOT}/sys/compat/common/kern_info_43.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
  LIBS vxproc)
target_include_directories(info_compat_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# The old status records, directory entry and mmap encodings.
vorlix_host_test(stat_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stat_compat_test.cc
    ${VORLIX_ROOT}/sys/compat/common/compat_stat.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
  LIBS vxproc)
# The old file and directory calls and the emulation-root lookup over the test file system.
include(${VORLIX_ROOT}/tests/host/kern/vfs_sources.cmake)
set(vxvfs_compat_src ${vxvfs_src})
list(FILTER vxvfs_compat_src EXCLUDE REGEX "(kern_prot|kern_subr|kern_lock|subr_pool|subr_fake_malloc)\\.cc$")
vorlix_host_test(vfs_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_compat_test.cc ${VORLIX_ROOT}/tests/host/kern/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${VORLIX_ROOT}/sys/compat/common/compat_lookup.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
    ${VORLIX_ROOT}/sys/compat/common/compat_stat.cc ${VORLIX_ROOT}/sys/compat/common/vfs_syscalls_43.cc
    ${VORLIX_ROOT}/sys/compat/common/vfs_syscalls_20.cc
    ${vxvfs_compat_src}
  LIBS vxproc vxsubr)
target_include_directories(vfs_compat_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)
# The old IPC records and calls over the semaphores and message queues of the process world.
vorlix_host_test(ipc_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_compat_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/compat/common/sysv_ipc_14.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
  LIBS vxproc vxsubr)
target_include_directories(ipc_compat_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# The 4.3 socket calls over local sockets.
vorlix_host_test(socket_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_compat_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/compat/common/uipc_syscalls_43.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
  LIBS vxproc vxsubr)
target_include_directories(socket_compat_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# Old message headers through the 4.3 sendmsg and recvmsg conversions under libFuzzer
# for a short seeded time.
add_test(NAME fuzz_compat_user
  COMMAND bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/compat_user_fuzz
    ${VORLIX_ROOT}/tests/fuzz/compat-user-seeds 10 -max_len=4096)
set_tests_properties(fuzz_compat_user PROPERTIES LABELS fuzz TIMEOUT 60)
