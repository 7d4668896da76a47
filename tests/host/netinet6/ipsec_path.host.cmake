# The IPsec packet path (policy lookup, output, inbound checks, IPComp, the sysctl nodes)
# over the real key engine and transforms; routes, ICMPv6 errors and the IPv4 protocol rows
# are the test's own.
vorlix_host_test(ipsec_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipsec_path_test.cc
  ${VORLIX_ROOT}/tests/host/netkey/key_world.cc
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
  ${VORLIX_ROOT}/sys/netinet6/ipsec.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_output.cc ${VORLIX_ROOT}/sys/netinet/ip_ecn.cc
  ${VORLIX_ROOT}/sys/netinet6/ipcomp_io.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc
  ${VORLIX_ROOT}/sys/kern/kern_synch.cc ${VORLIX_ROOT}/sys/netinet/ip_forward.cc
  ${VORLIX_ROOT}/sys/netinet/ip_send.cc ${VORLIX_ROOT}/sys/netinet/ip_output.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc ${VORLIX_ROOT}/sys/netinet6/ip6_forward.cc
  LIBS vxproc vxsubr sysctl_engine vxcrypto kernsupport)
target_include_directories(ipsec_path_test PRIVATE ${VORLIX_ROOT}/tests/host/netkey
  ${VORLIX_ROOT}/tests/host/netinet6 ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host)
target_link_libraries(ipsec_path_test PRIVATE z)

# Packets and policy records through the policy side under libFuzzer (tests/fuzz/
# ipsec_policy_fuzz.cc).
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ipsec_policy)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ipsec_policy
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ipsec_policy-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ipsec_policy_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ipsec_policy PROPERTIES LABELS fuzz TIMEOUT 120)
