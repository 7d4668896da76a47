# UDP and raw IPv6 sockets with what they reach.
set(sock6_fuzz_src
  ${VORLIX_ROOT}/sys/netinet6/in6_pcb.cc ${VORLIX_ROOT}/sys/netinet6/in6_src.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_scope.cc ${VORLIX_ROOT}/sys/netinet6/ip6_pktopts.cc
  ${VORLIX_ROOT}/sys/netinet6/raw_ip6.cc ${VORLIX_ROOT}/sys/netinet6/udp6_usrreq.cc
  ${VORLIX_ROOT}/sys/netinet6/udp6_output.cc ${VORLIX_ROOT}/sys/netinet6/ip6_output.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
  ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc ${VORLIX_ROOT}/sys/netinet6/ip6_id.cc
  ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc
  ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc
  ${VORLIX_ROOT}/tests/common/nd6_absent.cc ${VORLIX_ROOT}/tests/fuzz/sock6_fuzz_world.cc)
