# The packet filter: packets through the hooks against rules from the input, the control
# device under random requests, the state table under flows and under loaded entries, NAT
# under rules and packets and under loaded sessions.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
set(tarvex_fuzz_src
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
  ${VORLIX_ROOT}/sys/net/bpf_filter.cc ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
  ${VORLIX_ROOT}/tests/fuzz/tarvex_fuzz_world.cc)
foreach(t tarvex_packet_fuzz tarvex_ioctl_fuzz tarvex_state_fuzz tarvex_stateput_fuzz
    tarvex_nat_fuzz tarvex_natsave_fuzz)
  vorlix_fuzz_target(${t} KERNEL
    SOURCES ${VORLIX_ROOT}/tests/fuzz/${t}.cc ${net_fuzz_src} ${tarvex_fuzz_src}
    INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
endforeach()
# The proxies: one harness (compiled once, not a per-target *_fuzz.cc entry), the proxy
# under test chosen by the target's name.
foreach(label ftp irc rcmd raudio netbios ipsec pptp h323 rpcb)
  vorlix_fuzz_target(proxy_${label}_fuzz KERNEL
    SOURCES ${VORLIX_ROOT}/tests/fuzz/proxy_fuzz_harness.cc ${net_fuzz_src} ${tarvex_fuzz_src}
    INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
endforeach()
