# The 802.11 framework over the network interfaces' world (real mbufs and malloc), the
# test 802.11 driver of tests/common and a recording capture: WEP, rate adaptation, the
# conversions, the node table and scanning, the state machine, reception, transmission,
# the configuration requests and the sysctl nodes.
file(GLOB _wlan_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/net80211/*.cc)
set(wlan_world_src ${_wlan_src}
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/tests/common/testwlan.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc
  ${CMAKE_CURRENT_LIST_DIR}/wlan_world.cc)
set(_wl ${CMAKE_CURRENT_LIST_DIR})
foreach(t wep rssadapt wlan_common wlan_node wlan_proto wlan_run wlan_ioctl wlan_sysctl)
  if(NOT EXISTS ${_wl}/${t}_test.cc)
    continue()
  endif()
  vorlix_host_test(${t}_test SOURCES ${_wl}/${t}_test.cc ${wlan_world_src}
    LIBS vxmbuf sysctl_engine vxclock vxcrypto)
  target_include_directories(${t}_test PRIVATE ${_wl} ${VORLIX_ROOT}/tests/host/net
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)
  target_link_options(${t}_test PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()
# The CRC is checked against zlib's.
if(TARGET wep_test)
  target_link_libraries(wep_test PRIVATE z)
endif()

# Received frames and configuration requests under libFuzzer for a short seeded time.
foreach(f wlan_input wlan_ioctl)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/${f})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_${f}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/${f}-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/${f}_fuzz seeds 20 -max_len=2500"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_${f} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()

# WEP against independent references: pycryptodome's ARC4, zlib's CRC and tshark's
# decryption (label crosscheck).
add_executable(wep_crosscheck_gen ${_wl}/wep_crosscheck_gen.cc)
vorlix_host_test_sources(wep_crosscheck_gen ${wlan_world_src})
target_include_directories(wep_crosscheck_gen PRIVATE ${VORLIX_HOST_INCLUDES} ${_wl}
  ${VORLIX_ROOT}/tests/host/net ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)
target_compile_definitions(wep_crosscheck_gen PRIVATE VORLIX_HOST=1)
target_compile_options(wep_crosscheck_gen PRIVATE -Wall ${VORLIX_HOST_SANITIZE})
target_link_options(wep_crosscheck_gen PRIVATE ${VORLIX_HOST_SANITIZE}
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
target_link_libraries(wep_crosscheck_gen PRIVATE vxmbuf sysctl_engine vxclock vxcrypto hostmachine
  GTest::gtest Threads::Threads)
add_test(NAME wep_crosscheck
  COMMAND /usr/bin/python3 ${_wl}/wep_crosscheck.py $<TARGET_FILE:wep_crosscheck_gen> 20261229)
set_tests_properties(wep_crosscheck PROPERTIES LABELS crosscheck TIMEOUT 300)

# The framework is in the P-5064 image only.
foreach(img vorlix-P5064 vorlix-P4032)
  add_test(NAME wlan_in_image_${img}
    COMMAND bash ${_wl}/image_symbols.sh ${VORLIX_CROSS_PREFIX}nm ${VORLIX_TARGET_DIR}/sys/${img}
            $<IF:$<STREQUAL:${img},vorlix-P5064>,with,without>)
  set_tests_properties(wlan_in_image_${img} PROPERTIES LABELS image)
endforeach()
