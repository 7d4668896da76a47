# The Hermes/PRISM driver over the simulator's chip model, with the real 802.11 framework
# and interface layer above it.
file(GLOB _wi_wlan_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/net80211/*.cc)
vorlix_host_test(wi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wi_test.cc ${CMAKE_CURRENT_LIST_DIR}/nic_fixture.cc
    ${VORLIX_ROOT}/sys/dev/ic/wi.cc ${_wi_wlan_src}
    ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
    ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
    ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
    ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
    ${VORLIX_ROOT}/tests/common/inet6_absent.cc
    ${VORLIX_ROOT}/tests/host/net/net_world.cc
    ${VORLIX_ROOT}/sim/dev/hermes.cc
  LIBS vxmbuf sysctl_engine vxclock vxcrypto)
target_include_directories(wi_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/net)
target_link_options(wi_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

# The driver's receive path, its configuration requests and the front end's image writer
# under libFuzzer for a short seeded time (the fuzzing flavour).
foreach(f wi_rx wi_cfgreq wi_fwimage)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/${f})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_${f}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/${f}-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/${f}_fuzz seeds 20 -max_len=12000"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_${f} PROPERTIES LABELS fuzz TIMEOUT 150)
endforeach()
