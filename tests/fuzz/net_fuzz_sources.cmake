# The sources both network fuzz targets test, with their world.
set(net_fuzz_src
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/host/machine/standin_bpf.cc ${VORLIX_ROOT}/tests/host/machine/standin_inet.cc
  ${VORLIX_ROOT}/tests/host/machine/standin_arp.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
  ${VORLIX_ROOT}/tests/common/testether.cc ${VORLIX_ROOT}/tests/fuzz/net_fuzz_world.cc)
