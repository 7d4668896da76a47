# The radix tree on its own, over the host stand-ins' malloc and log.
vorlix_host_test(radix_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/radix_test.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc)
