# procfs mounted on the test root, driven through the system calls of a test process.
vorlix_host_test(procfs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/procfs_test.cc ${CMAKE_CURRENT_LIST_DIR}/miscfs_standin.cc
    ${VORLIX_ROOT}/tests/host/kern/vfs_syscalls_world.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_vfsops.cc ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_vnops.cc ${VORLIX_ROOT}/sys/miscfs/genfs/pseudo_vnops.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_subr.cc ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_ctl.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_status.cc ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_map.cc
    ${VORLIX_ROOT}/sys/miscfs/procfs/procfs_compat.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${vxvfs_calls_src}
  LIBS vxproc vxsubr kernsupport)
target_include_directories(procfs_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern)

# Write payloads into kernfs's host name and a child's ctl and note under libFuzzer. The
# world is built afresh for every input and leaks by design, so leaks are not reported.
set(pseudofs_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/pseudofs_write)
file(MAKE_DIRECTORY ${pseudofs_fuzz_dir})
add_test(NAME fuzz_pseudofs_write
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/pseudofs-write-seeds.py seeds && ASAN_OPTIONS=detect_leaks=0 bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/pseudofs_write_fuzz seeds 20 -detect_leaks=0 -rss_limit_mb=4096"
  WORKING_DIRECTORY ${pseudofs_fuzz_dir})
set_tests_properties(fuzz_pseudofs_write PROPERTIES LABELS fuzz TIMEOUT 200)
