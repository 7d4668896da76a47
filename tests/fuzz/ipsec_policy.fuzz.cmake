# The IPsec policy side: packets through the selector, the by-address lookups, the inbound
# check and both output procedures, and policy records through the socket option, over
# the real key engine and transforms with a fixed database.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
file(GLOB _ipsec_pol_fuzz_crypto CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/crypto/*/*.cc)
vorlix_fuzz_target(ipsec_policy_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ipsec_policy_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
    ${VORLIX_ROOT}/sys/net/raw_cb.cc ${VORLIX_ROOT}/sys/net/raw_usrreq.cc
    ${VORLIX_ROOT}/sys/netkey/keydb.cc ${VORLIX_ROOT}/sys/netkey/key_db.cc
    ${VORLIX_ROOT}/sys/netkey/key_lookup.cc ${VORLIX_ROOT}/sys/netkey/key.cc
    ${VORLIX_ROOT}/sys/netkey/key_sa.cc ${VORLIX_ROOT}/sys/netkey/key_samsg.cc
    ${VORLIX_ROOT}/sys/netkey/key_spmsg.cc ${VORLIX_ROOT}/sys/netkey/key_timer.cc
    ${VORLIX_ROOT}/sys/netkey/key_acquire.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_spdgen.cc
    ${VORLIX_ROOT}/sys/netkey/keysock.cc ${VORLIX_ROOT}/sys/netkey/key_debug.cc
    ${VORLIX_ROOT}/sys/netkey/key_fallback.cc
    ${VORLIX_ROOT}/sys/netinet6/ah_core.cc ${VORLIX_ROOT}/sys/netinet6/ah_aesxcbcmac.cc
    ${VORLIX_ROOT}/sys/netinet6/esp_core.cc ${VORLIX_ROOT}/sys/netinet6/esp_aesctr.cc
    ${VORLIX_ROOT}/sys/netinet6/esp_rijndael.cc ${VORLIX_ROOT}/sys/netinet6/ipcomp_core.cc
    ${VORLIX_ROOT}/sys/netinet6/esp_output.cc ${VORLIX_ROOT}/sys/netinet6/ah_output.cc
    ${VORLIX_ROOT}/sys/netinet6/ipsec_stats.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_bookkeep.cc
    ${VORLIX_ROOT}/sys/netinet6/ipsec.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_output.cc
    ${VORLIX_ROOT}/sys/netinet6/ipcomp_io.cc ${VORLIX_ROOT}/sys/netinet/ip_ecn.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/md5.cc ${VORLIX_ROOT}/sys/lib/kernel-support/sha1.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
    ${_ipsec_pol_fuzz_crypto}
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz
  LIBS z)
