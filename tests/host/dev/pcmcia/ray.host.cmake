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

# Both fuzz targets for a short seeded time (the fuzzing flavour).
foreach(t recv ioctl)
  set(ray_${t}_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/ray_${t})
  file(MAKE_DIRECTORY ${ray_${t}_fuzz_dir})
  add_test(NAME fuzz_ray_${t}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/ray-seeds.py seeds ${t} && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/ray_${t}_fuzz seeds 20 -max_len=4096"
    WORKING_DIRECTORY ${ray_${t}_fuzz_dir})
  set_tests_properties(fuzz_ray_${t} PROPERTIES LABELS fuzz TIMEOUT 200)
endforeach()
