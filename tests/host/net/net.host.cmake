# The network interfaces over the real mbufs and malloc (the mbuf tests' world), the test
# family and the recording test Ethernet driver.
set(net_src
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/tests/common/testether.cc
  ${CMAKE_CURRENT_LIST_DIR}/net_world.cc)
foreach(t if_test pfil_test if_ioctl_test if_loop_test ether_test if_media_test if_vlan_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${net_src}
    LIBS vxmbuf sysctl_engine vxclock)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()
# The CRCs are checked against zlib's.
target_link_libraries(ether_test PRIVATE z)

# Frames from the wire and interface requests from user space under libFuzzer for a short
# seeded time (the fuzzing flavour).
foreach(f ether_input ifreq vlan_input)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/${f})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_${f}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/${f}-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/${f}_fuzz seeds 20 -max_len=9200"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_${f} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
