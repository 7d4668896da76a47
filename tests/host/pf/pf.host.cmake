# The packet filter over the IPv4 stack world (tests/host/netinet/inet_stack.h): three
# recording interfaces, the real routing table, hook heads and mbufs.
set(tarvex_src
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_dev.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_parse.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_rules.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_check.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_tune.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_output.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_util.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_proxy.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_ftp.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_rcmd.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_irc.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_raudio.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_netbios.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_pptp.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_ipsec.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_h323.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_rpcb.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_cksum.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_frag.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_state.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_sterr.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_stcmd.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_auth.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_nat.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_natsess.cc
  ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_natpath.cc ${VORLIX_ROOT}/sys/netinet/pktfilter/tarvex_natsave.cc
  ${VORLIX_ROOT}/sys/net/bpf_filter.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc)
set(tarvex_world_src
  ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc ${VORLIX_ROOT}/sys/netinet/ip_reass.cc
  ${VORLIX_ROOT}/sys/netinet/ip_output.cc ${VORLIX_ROOT}/sys/netinet/ip_id.cc
  ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/tests/host/netinet/inet_fixture.cc
  ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc ${VORLIX_ROOT}/sys/netinet/raw_ip.cc
  ${VORLIX_ROOT}/sys/netinet/in_control.cc ${VORLIX_ROOT}/sys/netinet/in_pcb.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb_sysctl.cc
  ${VORLIX_ROOT}/sys/netinet/ip_options.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc
  ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/route.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/testether.cc
  ${VORLIX_ROOT}/tests/host/net/net_world.cc ${VORLIX_ROOT}/tests/host/netinet/inet_stack.cc
  ${CMAKE_CURRENT_LIST_DIR}/tarvex_fixture.cc ${CMAKE_CURRENT_LIST_DIR}/tarvex_state_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/nat_fixture.cc)
foreach(t tarvex_dev_test tarvex_parse_test tarvex_rules_test tarvex_check_test
    tarvex_oracle_test tarvex_cksum_test tarvex_state_tcp_test tarvex_state_test
    tarvex_frag_test tarvex_auth_test tarvex_state_oracle_test nat_test nat_path_test
    nat_oracle_test tarvex_proxy_test tarvex_ftp_test tarvex_rcmd_test tarvex_irc_test tarvex_raudio_test
    tarvex_pptp_test tarvex_ipsec_test tarvex_h323_test tarvex_rpcb_test
    tarvex_ftp_oracle_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${tarvex_src} ${tarvex_world_src}
    LIBS vxmbuf sysctl_engine vxclock kernsupport)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${VORLIX_ROOT}/tests/host/netinet
    ${VORLIX_ROOT}/tests/fuzz)
  target_link_options(${t} PRIVATE
    -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
    -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
endforeach()

# The fuzz targets, seeded.
foreach(k packet ioctl state stateput nat natsave)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/tarvex_${k})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_tarvex_${k}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/tarvex-seeds.py ${k} seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/tarvex_${k}_fuzz seeds 20 -max_len=8192"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_tarvex_${k} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
foreach(k ftp irc rcmd raudio netbios ipsec pptp h323 rpcb)
  set(dir ${CMAKE_BINARY_DIR}/fuzz-runs/proxy_${k})
  file(MAKE_DIRECTORY ${dir})
  add_test(NAME fuzz_proxy_${k}
    COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/tarvex-seeds.py proxy_${k} seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/proxy_${k}_fuzz seeds 20 -max_len=8192"
    WORKING_DIRECTORY ${dir})
  set_tests_properties(fuzz_proxy_${k} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
