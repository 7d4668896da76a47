# Characters from a serial line into a PPP or SLIP unit's discipline and soft interrupt.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(serial_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/serial_input_fuzz.cc ${net_fuzz_src}
  ${VORLIX_ROOT}/sys/net/if_sl.cc ${VORLIX_ROOT}/sys/net/slcompress.cc
  ${VORLIX_ROOT}/sys/net/if_ppp.cc ${VORLIX_ROOT}/sys/net/ppp_tty.cc
  ${VORLIX_ROOT}/sys/kern/tty_subr.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
