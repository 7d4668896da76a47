# Segments from the wire through IPv4 input into a TCP connection in each state.
include(${CMAKE_CURRENT_LIST_DIR}/net_fuzz_sources.cmake)
vorlix_fuzz_target(tcp_input_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/tcp_input_fuzz.cc ${net_fuzz_src}
    ${VORLIX_ROOT}/sys/netinet/tcp_subr.cc ${VORLIX_ROOT}/sys/netinet/tcp_input.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_output.cc ${VORLIX_ROOT}/sys/netinet/tcp_timer.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_usrreq.cc ${VORLIX_ROOT}/sys/netinet/tcp_syncache.cc
    ${VORLIX_ROOT}/sys/netinet/tcp_sack.cc
    ${VORLIX_ROOT}/sys/netinet/in_proto.cc ${VORLIX_ROOT}/tests/common/encap_absent.cc ${VORLIX_ROOT}/sys/netinet/ip_input.cc
    ${VORLIX_ROOT}/sys/netinet/ip_reass.cc ${VORLIX_ROOT}/sys/netinet/ip_options.cc
    ${VORLIX_ROOT}/sys/netinet/ip_forward.cc ${VORLIX_ROOT}/sys/netinet/ip_icmp.cc
    ${VORLIX_ROOT}/tests/host/netinet/ip_input_world.cc
    ${VORLIX_ROOT}/sys/netinet/in_pcb.cc ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/netinet/ip_fallback.cc
    ${VORLIX_ROOT}/tests/common/ipsec_absent.cc ${VORLIX_ROOT}/tests/common/ipsec6_absent.cc ${VORLIX_ROOT}/sys/netinet/in6_pcb_fallback.cc
    ${VORLIX_ROOT}/tests/host/machine/standin_igmp.cc ${VORLIX_ROOT}/sys/kern/uipc_socket2.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc ${VORLIX_ROOT}/sys/lib/kernel-support/md5.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/bswap.cc
    ${VORLIX_ROOT}/sys/netinet6/in6_cksum.cc ${VORLIX_ROOT}/tests/common/in6pcb_absent.cc
    ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  INCLUDES ${VORLIX_ROOT}/tests/common ${VORLIX_ROOT}/tests/fuzz)
