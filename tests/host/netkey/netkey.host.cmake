# The key engine over the real mbufs, socket buffers and raw-socket layer of the process
# world, with the test algorithm table of key_world.cc.
set(VORLIX_NETKEY_SOURCES
  ${VORLIX_ROOT}/sys/netkey/keydb.cc ${VORLIX_ROOT}/sys/netkey/key_db.cc
  ${VORLIX_ROOT}/sys/netkey/key_lookup.cc ${VORLIX_ROOT}/sys/netkey/key.cc
  ${VORLIX_ROOT}/sys/netkey/key_sa.cc ${VORLIX_ROOT}/sys/netkey/key_samsg.cc
  ${VORLIX_ROOT}/sys/netkey/key_spmsg.cc ${VORLIX_ROOT}/sys/netkey/key_timer.cc
  ${VORLIX_ROOT}/sys/netkey/key_acquire.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_spdgen.cc
  ${VORLIX_ROOT}/sys/netkey/keysock.cc ${VORLIX_ROOT}/sys/netkey/key_debug.cc
  ${VORLIX_ROOT}/sys/netkey/key_fallback.cc ${VORLIX_ROOT}/tests/common/ipsec_reqlevel_absent.cc)
vorlix_host_test(key_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/key_spd_test.cc ${CMAKE_CURRENT_LIST_DIR}/key_local6_test.cc
  ${VORLIX_ROOT}/sys/netkey/key_local6.cc
  ${CMAKE_CURRENT_LIST_DIR}/key_world.cc ${CMAKE_CURRENT_LIST_DIR}/key_world_algs.cc
  ${VORLIX_NETKEY_SOURCES}
  ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr sysctl_engine)
target_include_directories(key_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_options(key_test PRIVATE
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# PF_KEY messages from a root socket under libFuzzer for a short seeded time.
set(pfkey_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/pfkey)
file(MAKE_DIRECTORY ${pfkey_fuzz_dir})
add_test(NAME fuzz_pfkey
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/pfkey-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/pfkey_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${pfkey_fuzz_dir})
set_tests_properties(fuzz_pfkey PROPERTIES LABELS fuzz TIMEOUT 200)

# REGISTER and the proposals over the transforms' own algorithm tables.
vorlix_host_test(key_algs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/key_algs_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/key_world.cc ${VORLIX_NETKEY_SOURCES}
  ${VORLIX_ROOT}/sys/netinet6/ah_core.cc ${VORLIX_ROOT}/sys/netinet6/ah_aesxcbcmac.cc
  ${VORLIX_ROOT}/sys/netinet6/esp_core.cc ${VORLIX_ROOT}/sys/netinet6/esp_aesctr.cc
  ${VORLIX_ROOT}/sys/netinet6/esp_rijndael.cc ${VORLIX_ROOT}/sys/netinet6/ipcomp_core.cc
  ${VORLIX_ROOT}/sys/netinet6/ipsec_stats.cc ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc
  ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr sysctl_engine vxcrypto kernsupport)
target_include_directories(key_algs_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(key_algs_test PRIVATE z)
