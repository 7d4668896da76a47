# The routing table over the real radix tree and the interface layer's world; the tests
# record the routing messages themselves until the routing socket sends them.
vorlix_host_test(route_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_test.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/tests/common/testether.cc ${CMAKE_CURRENT_LIST_DIR}/net_world.cc
  LIBS vxmbuf sysctl_engine vxclock)
target_include_directories(route_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)
target_link_options(route_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
