# PF_KEY messages from a root socket into the key engine's parser and SA handlers.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(pfkey_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/pfkey_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
    ${VORLIX_ROOT}/sys/net/raw_cb.cc ${VORLIX_ROOT}/sys/net/raw_usrreq.cc
    ${VORLIX_ROOT}/sys/netkey/keydb.cc ${VORLIX_ROOT}/sys/netkey/key_db.cc
    ${VORLIX_ROOT}/sys/netkey/key_lookup.cc ${VORLIX_ROOT}/sys/netkey/key.cc
    ${VORLIX_ROOT}/sys/netkey/key_sa.cc ${VORLIX_ROOT}/sys/netkey/key_samsg.cc
    ${VORLIX_ROOT}/sys/netkey/key_spmsg.cc ${VORLIX_ROOT}/sys/netkey/key_timer.cc
    ${VORLIX_ROOT}/sys/netkey/key_acquire.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_spdgen.cc
    ${VORLIX_ROOT}/sys/netkey/keysock.cc ${VORLIX_ROOT}/sys/netkey/key_debug.cc
    ${VORLIX_ROOT}/sys/netkey/key_fallback.cc
    ${VORLIX_ROOT}/tests/common/ipsec_reqlevel_absent.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
