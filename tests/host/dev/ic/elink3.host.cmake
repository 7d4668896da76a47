# The EtherLink III core over the simulator's chip (with the 3c574's PHY).
vorlix_host_test(elink3_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/elink3_test.cc ${VORLIX_ROOT}/sys/dev/ic/elink3.cc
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
