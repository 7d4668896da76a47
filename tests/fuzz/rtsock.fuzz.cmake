# Routing-socket requests from any process over a small table: route_output, the address
# parser and the table engine under them.
vorlix_fuzz_target(rtsock_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/rtsock_fuzz.cc ${VORLIX_ROOT}/sys/net/rtsock.cc
  ${VORLIX_ROOT}/sys/net/route.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc)
