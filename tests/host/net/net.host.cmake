# The network interfaces over the real mbufs and malloc (the mbuf tests' world), the test
# family and the recording test Ethernet driver.
set(net_src
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/sys/net/if_ether_fallback.cc
  ${VORLIX_ROOT}/tests/common/testether.cc
  ${CMAKE_CURRENT_LIST_DIR}/net_world.cc)
foreach(t if_test pfil_test if_ioctl_test if_loop_test ether_test if_media_test)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cc)
    vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${net_src}
      LIBS vxmbuf sysctl_engine vxclock)
    target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR}
      ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)
    target_link_options(${t} PRIVATE
      -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
      -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
  endif()
endforeach()
if(TARGET ether_test)
  target_link_libraries(ether_test PRIVATE z)
endif()
