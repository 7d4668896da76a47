# The DP8390 core and the NE2000 front end with its clone hooks over the simulator's
# NE2000-class card (and the PHY its clones carry), as the IDE tests link their models.
set(NE2000_SOURCES ${VORLIX_ROOT}/sys/dev/ic/dp8390.cc ${VORLIX_ROOT}/sys/dev/ic/ne2000.cc
  ${VORLIX_ROOT}/sys/dev/ic/rtl80x9.cc ${VORLIX_ROOT}/sys/dev/ic/dl10019.cc
  ${VORLIX_ROOT}/sys/dev/ic/ax88190.cc
  ${VORLIX_ROOT}/tests/host/dev/mii/mii_autoconf_fake.cc ${VORLIX_ROOT}/sys/dev/mii/mii.cc
  ${VORLIX_ROOT}/sys/dev/mii/mii_knowndevs.cc ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc
  ${VORLIX_ROOT}/sys/dev/mii/mii_physubr.cc ${VORLIX_ROOT}/sys/dev/mii/ukphy.cc
  ${VORLIX_ROOT}/sys/dev/mii/qsphy.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc)
vorlix_host_test(ne2000_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ne2000_test.cc ${CMAKE_CURRENT_LIST_DIR}/nic_fixture.cc ${NE2000_SOURCES}
    ${VORLIX_ROOT}/sim/dev/ne2000.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  LIBS vxmbuf sysctl_engine vxclock)
# The fixture shared by the four Ethernet chip core tests is compiled once, with the
# simulator's headers and the mbuf world that the tests themselves see.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/nic_fixture.cc TARGET_DIRECTORY hostobj_tests
  PROPERTIES INCLUDE_DIRECTORIES "${VORLIX_ROOT}/sim;${VORLIX_ROOT}/tests/host/kern")
target_include_directories(ne2000_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine ${VORLIX_ROOT}/tests/host/kern)
target_link_options(ne2000_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# Ring contents under libFuzzer for a short seeded time (the fuzzing flavour).
set(ne2000_ring_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ne2000_ring)
file(MAKE_DIRECTORY ${ne2000_ring_fuzz_dir})
add_test(NAME fuzz_ne2000_ring
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ne2000_ring-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ne2000_ring_fuzz seeds 20 -max_len=13000"
  WORKING_DIRECTORY ${ne2000_ring_fuzz_dir})
set_tests_properties(fuzz_ne2000_ring PROPERTIES LABELS fuzz TIMEOUT 120)
