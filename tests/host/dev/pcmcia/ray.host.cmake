# The ray driver over the Raylink card model in the 82365 model's socket, with the real
# PC-Card bus, interface layer and mbufs; the receive and request fuzz targets.
set(RAY_NET_SOURCES
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc)
vorlix_host_test(ray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ray_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/if_ray.cc ${PCMCIA_KERNEL} ${PCMCIA_MODELS}
  ${VORLIX_ROOT}/sim/dev/raylink.cc ${RAY_NET_SOURCES}
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(ray_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim ${VORLIX_ROOT}/tests/host/kern)
target_link_options(ray_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
