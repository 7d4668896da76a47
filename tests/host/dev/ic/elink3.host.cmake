# The EtherLink III core over the simulator's chip (with the 3c574's PHY).
vorlix_host_test(elink3_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/elink3_test.cc ${CMAKE_CURRENT_LIST_DIR}/nic_fixture.cc ${VORLIX_ROOT}/sys/dev/ic/elink3.cc
    ${VORLIX_ROOT}/tests/host/dev/mii/mii_autoconf_fake.cc ${VORLIX_ROOT}/sys/dev/mii/mii.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii_knowndevs.cc ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii_physubr.cc ${VORLIX_ROOT}/sys/dev/mii/ukphy.cc
    ${VORLIX_ROOT}/sys/dev/mii/qsphy.cc
    ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
    ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
    ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
    ${VORLIX_ROOT}/tests/common/inet6_absent.cc
    ${VORLIX_ROOT}/sim/dev/elink3.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  LIBS vxmbuf sysctl_engine vxclock)
target_include_directories(elink3_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine ${VORLIX_ROOT}/tests/host/kern)
target_link_options(elink3_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# Receive status words and FIFO contents under libFuzzer for a short seeded time.
set(elink3_rx_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/elink3_rx)
file(MAKE_DIRECTORY ${elink3_rx_fuzz_dir})
add_test(NAME fuzz_elink3_rx
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/elink3_rx-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/elink3_rx_fuzz seeds 20 -max_len=8200"
  WORKING_DIRECTORY ${elink3_rx_fuzz_dir})
set_tests_properties(fuzz_elink3_rx PROPERTIES LABELS fuzz TIMEOUT 120)
