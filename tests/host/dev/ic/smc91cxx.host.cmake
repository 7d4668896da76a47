# The SMC91C9x/91C1xx core over the simulator's chip (with the 91C111's PHY).
vorlix_host_test(smc91cxx_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smc91cxx_test.cc ${CMAKE_CURRENT_LIST_DIR}/nic_fixture.cc ${VORLIX_ROOT}/sys/dev/ic/smc91cxx.cc
    ${VORLIX_ROOT}/sys/kern/subr_humanize.cc
    ${VORLIX_ROOT}/tests/host/dev/mii/mii_autoconf_fake.cc ${VORLIX_ROOT}/sys/dev/mii/mii.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii_knowndevs.cc ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii_physubr.cc ${VORLIX_ROOT}/sys/dev/mii/ukphy.cc
    ${VORLIX_ROOT}/sys/dev/mii/qsphy.cc
    ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
    ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
    ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
    ${VORLIX_ROOT}/tests/common/inet6_absent.cc
    ${VORLIX_ROOT}/sim/dev/smc91cxx.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  LIBS vxmbuf sysctl_engine vxclock)
target_include_directories(smc91cxx_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine ${VORLIX_ROOT}/tests/host/kern)
target_link_options(smc91cxx_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# Received packet memory under libFuzzer for a short seeded time (the fuzzing flavour).
set(smc91cxx_rx_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/smc91cxx_rx)
file(MAKE_DIRECTORY ${smc91cxx_rx_fuzz_dir})
add_test(NAME fuzz_smc91cxx_rx
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/smc91cxx_rx-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/smc91cxx_rx_fuzz seeds 20 -max_len=8200"
  WORKING_DIRECTORY ${smc91cxx_rx_fuzz_dir})
set_tests_properties(fuzz_smc91cxx_rx PROPERTIES LABELS fuzz TIMEOUT 120)
