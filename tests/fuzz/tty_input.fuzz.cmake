# The terminal layer's input processing on arbitrary bytes from the line, with error bits
# and settings drawn from the input.
vorlix_fuzz_target(tty_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/tty_input_fuzz.cc ${VORLIX_ROOT}/sys/kern/tty.cc
    ${VORLIX_ROOT}/sys/kern/tty_subr.cc ${VORLIX_ROOT}/sys/kern/tty_io.cc
    ${VORLIX_ROOT}/sys/kern/tty_conf.cc
    ${VORLIX_ROOT}/tests/common/serial_net_absent.cc)
