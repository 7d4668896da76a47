# The terminal layer: character queues alone, then the core, control requests, read and
# write, the discipline table and the controlling-terminal device over the process layer
# with a fake driver, recording signal stand-ins and the scripted sleep and clock.
vorlix_host_test(tty_subr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tty_subr_test.cc ${VORLIX_ROOT}/sys/kern/tty_subr.cc
    ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc
  LIBS vx_printing)
vorlix_host_lib(vxtty
  ${VORLIX_ROOT}/sys/kern/tty.cc
  ${VORLIX_ROOT}/sys/kern/tty_io.cc
  ${VORLIX_ROOT}/sys/kern/tty_ioctl.cc
  ${VORLIX_ROOT}/sys/kern/tty_conf.cc
  ${VORLIX_ROOT}/sys/kern/tty_subr.cc
  ${VORLIX_ROOT}/sys/kern/tty_tty.cc
  ${VORLIX_ROOT}/sys/kern/tty_sysctl.cc
  ${VORLIX_ROOT}/tests/common/serial_net_absent.cc
  ${VORLIX_ROOT}/sys/compat/common/tty_43.cc)
foreach(t tty_input_test tty_io_test tty_ioctl_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${CMAKE_CURRENT_LIST_DIR}/tty_world.cc
    LIBS vxtty vxproc)
endforeach()
vorlix_host_test_sources(tty_ioctl_test ${VORLIX_ROOT}/sys/kern/kern_proc_export.cc)
vorlix_host_test_sources(tty_ioctl_test ${VORLIX_ROOT}/sys/kern/tty_sysctl.cc)
# Terminal input under libFuzzer for a short seeded time (the fuzzing flavour's build).
set(tty_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/tty_input)
file(MAKE_DIRECTORY ${tty_fuzz_dir})
add_test(NAME fuzz_tty_input
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/tty-input-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/tty_input_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${tty_fuzz_dir})
set_tests_properties(fuzz_tty_input PROPERTIES LABELS fuzz TIMEOUT 120)
