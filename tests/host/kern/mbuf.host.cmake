# Mbufs, packet tags, domains and the Internet checksum over the real pools and malloc;
# pool_cache_get_paddr is wrapped so that tests can fail chosen mbuf or cluster requests.
include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
vorlix_host_lib(vxmbuf
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_domain.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  ${VORLIX_ROOT}/sys/kern/kern_malloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/mbuf_world.cc)
target_include_directories(vxmbuf PRIVATE ${CMAKE_CURRENT_LIST_DIR})
foreach(t mbuf_test mbuf_oracle_test domain_test in_cksum_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc
    LIBS vxmbuf sysctl_engine vxclock)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()
