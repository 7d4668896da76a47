# Packets from the wire through the ICV walks, the ciphers' decryption, the ESP
# authenticator and inflation.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
file(GLOB _ipsec_fuzz_crypto CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/crypto/*/*.cc)
vorlix_fuzz_target(ipsec_xform_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ipsec_xform_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet6/ah_core.cc ${VORLIX_ROOT}/sys/netinet6/ah_aesxcbcmac.cc
    ${VORLIX_ROOT}/sys/netinet6/esp_core.cc ${VORLIX_ROOT}/sys/netinet6/esp_aesctr.cc
    ${VORLIX_ROOT}/sys/netinet6/esp_rijndael.cc ${VORLIX_ROOT}/sys/netinet6/ipcomp_core.cc
    ${VORLIX_ROOT}/sys/netinet6/ipsec_stats.cc ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc
    ${VORLIX_ROOT}/sys/netinet6/ipsec_bookkeep.cc ${VORLIX_ROOT}/sys/netinet6/ah_input.cc
    ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
    ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
    ${VORLIX_ROOT}/tests/common/icmp6_absent.cc
    ${VORLIX_ROOT}/sys/netkey/keydb.cc ${VORLIX_ROOT}/sys/netkey/key_fallback.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/md5.cc ${VORLIX_ROOT}/sys/lib/kernel-support/sha1.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
    ${_ipsec_fuzz_crypto} ${VORLIX_ROOT}/tests/fuzz/ipsec_fuzz_world.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz
  LIBS z)
