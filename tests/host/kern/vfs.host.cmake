include(${CMAKE_CURRENT_LIST_DIR}/vfs_sources.cmake)
vorlix_host_test(vfs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_sysctl_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/spec_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/vfs_cache_test.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_lookup_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/vfs_vnops_test.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc ${vxvfs_src})
target_include_directories(vfs_test PRIVATE ${VORLIX_ROOT}/tests)

# The cleaning protocol on the real scheduler (its LWPs sleep for real).
set(vxvfs_sched_src ${vxvfs_src})
list(FILTER vxvfs_sched_src EXCLUDE REGEX "(kern_prot|kern_subr|kern_lock|subr_pool|subr_fake_malloc)\\.cc$")
vorlix_host_test(vfs_sched_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/vfs_sched_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${vxvfs_sched_src}
  LIBS vxproc vxsubr)
target_include_directories(vfs_sched_test PRIVATE ${VORLIX_ROOT}/tests ${CMAKE_CURRENT_LIST_DIR})

# Export requests under libFuzzer for a short seeded time (the fuzzing flavour).
set(vfs_export_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/vfs_export)
file(MAKE_DIRECTORY ${vfs_export_fuzz_dir})
add_test(NAME fuzz_vfs_export
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/vfs-export-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/vfs_export_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${vfs_export_fuzz_dir})
set_tests_properties(fuzz_vfs_export PROPERTIES LABELS fuzz TIMEOUT 120)

# Directory chunks of the working-directory scan under libFuzzer (the fuzzing flavour).
set(vfs_getcwd_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/vfs_getcwd)
file(MAKE_DIRECTORY ${vfs_getcwd_fuzz_dir})
add_test(NAME fuzz_vfs_getcwd
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/vfs-getcwd-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/vfs_getcwd_fuzz seeds 10 -max_len=1024"
  WORKING_DIRECTORY ${vfs_getcwd_fuzz_dir})
set_tests_properties(fuzz_vfs_getcwd PROPERTIES LABELS fuzz TIMEOUT 120)
