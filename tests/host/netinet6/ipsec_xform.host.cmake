# The IPsec transforms' algorithms over the real mbufs, pools and malloc: the AH and ESP
# tables against published vectors, the ICV rules, the cipher engines over cut chains,
# deflate.
set(ipsec_xform_src
  ${VORLIX_ROOT}/sys/netinet6/ah_core.cc ${VORLIX_ROOT}/sys/netinet6/ah_aesxcbcmac.cc
  ${VORLIX_ROOT}/sys/netinet6/esp_core.cc ${VORLIX_ROOT}/sys/netinet6/esp_aesctr.cc
  ${VORLIX_ROOT}/sys/netinet6/esp_rijndael.cc ${VORLIX_ROOT}/sys/netinet6/ipcomp_core.cc
  ${VORLIX_ROOT}/sys/netinet6/ipsec_stats.cc ${VORLIX_ROOT}/sys/netinet6/ipsec_bookkeep.cc
  ${VORLIX_ROOT}/sys/netinet6/ip6_walk.cc ${VORLIX_ROOT}/sys/netinet6/ip6_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
  ${VORLIX_ROOT}/tests/common/ip6_mcast_absent.cc
  ${VORLIX_ROOT}/tests/common/icmp6_absent.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_addrsel.cc
  ${VORLIX_ROOT}/sys/netkey/keydb.cc ${VORLIX_ROOT}/sys/netkey/key_fallback.cc)
foreach(t ah_core_test esp_core_test ipcomp_core_test ipsec_bookkeep_test
    ipsec_crosscheck_gen_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${ipsec_xform_src}
    LIBS vxmbuf sysctl_engine vxclock vxcrypto kernsupport)
  target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host)
  target_link_libraries(${t} PRIVATE z)
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()

# Packets from the wire through the transforms' parsers under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ipsec_xform)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ipsec_xform
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ipsec_xform-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ipsec_xform_fuzz seeds 20 -max_len=4200"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ipsec_xform PROPERTIES LABELS fuzz TIMEOUT 120)

# AH output, with the key engine's transfer record counted by the test.
vorlix_host_test(ah_output_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ah_output_test.cc
  ${ipsec_xform_src} ${VORLIX_ROOT}/sys/netinet6/ah_output.cc
  LIBS vxmbuf sysctl_engine vxclock vxcrypto kernsupport)
target_include_directories(ah_output_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host)
target_link_libraries(ah_output_test PRIVATE z)
target_link_options(ah_output_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# AH input over AH output's packets; the SA lookup, the next row and the queues are the
# test's own.
vorlix_host_test(ah_input_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ah_input_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/ipsec_input_world.cc
  ${ipsec_xform_src} ${VORLIX_ROOT}/sys/netinet6/ah_output.cc ${VORLIX_ROOT}/sys/netinet6/ah_input.cc
  LIBS vxmbuf sysctl_engine vxclock vxcrypto kernsupport)
target_include_directories(ah_input_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host)
target_link_libraries(ah_input_test PRIVATE z)
target_link_options(ah_input_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

vorlix_host_test_sources(ipsec_crosscheck_gen_test ${VORLIX_ROOT}/sys/netinet6/esp_output.cc)

# The cross-check: the seeded generator writes the transforms' output, Python's libraries
# and Debian's pycryptodome recompute every byte.
add_test(NAME ipsec_crosscheck
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/ipsec_crosscheck.py
    $<TARGET_FILE:ipsec_crosscheck_gen_test> 20261229 $<TARGET_FILE:esp_packet_test>)
set_tests_properties(ipsec_crosscheck PROPERTIES LABELS crosscheck TIMEOUT 300)

# ESP output and input: golden packets and the input rows; the SA lookup, the next row,
# the queues and the control-input calls are the test's own.
vorlix_host_test(esp_packet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/esp_packet_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/ipsec_input_world.cc
  ${ipsec_xform_src} ${VORLIX_ROOT}/sys/netinet6/esp_output.cc ${VORLIX_ROOT}/sys/netinet6/esp_input.cc
  LIBS vxmbuf sysctl_engine vxclock vxcrypto kernsupport)
target_include_directories(esp_packet_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host)
target_link_libraries(esp_packet_test PRIVATE z)
target_link_options(esp_packet_test PRIVATE -Wl,--wrap=_ZN2vx11pfctlinput2EiPNS_8sockaddrEPv
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# Packets from the wire through AH and ESP input of both families under libFuzzer.
set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/ipsec_input)
file(MAKE_DIRECTORY ${dir})
add_test(NAME fuzz_ipsec_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ipsec_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ipsec_input_fuzz seeds 20 -max_len=4200"
  WORKING_DIRECTORY ${dir})
set_tests_properties(fuzz_ipsec_input PROPERTIES LABELS fuzz TIMEOUT 120)
