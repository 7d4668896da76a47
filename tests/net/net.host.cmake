# The P-5064 on a real cable (tests/net/harness.py): each case boots a copy of the test
# root with its own program list, in a user and network namespace of its own, against
# a tap (vtap0) or the simulator's socket: cable with tests/net/pystack.py as the host.
# Cases over the tap skip (77) where the tun device cannot be opened.
if(TARGET vorir-sim AND TARGET bpf_peer_run AND EXISTS ${VORLIX_ROOT}/tests/userland/root/manifest.in)
  set(_net_label)
  if(EXISTS ${VORLIX_ROOT}/tests/common/disklabel.py)
    set(_net_label --disklabel ${VORLIX_ROOT}/tests/common/disklabel.py)
  endif()
  foreach(c frames_socket frames_tap capture_socket capture_tap link link_socket ping ping_socket arp arp_socket
      vlans vlans_socket vlans_host udp udp_socket multicast
      tcp tcp_socket tcp_zerowin tcp_zerowin_socket tcp_loss tcp_loss_socket tcp_synloss tcp_synloss_socket
      tcp_server tcp_server_socket tcp_flood tcp_sack)
    add_test(NAME net_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py ${c}
              --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
              --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
    set_tests_properties(net_p5064_${c} PROPERTIES LABELS net TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
  # Reverse ARP on tlp0 from its own image: against pystack's server, against nobody, and
  # against the host's rarpd on the tap (skips where it cannot run).
  foreach(c revarp_socket revarp_none revarp_host)
    add_test(NAME net_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py ${c}
              --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/vorlix-P5064-revarp
              --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
              --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
    set_tests_properties(net_p5064_${c} PROPERTIES LABELS net TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
  # The NFS client against tools/nfsserve's frame front end on the socket: cable.
  add_test(NAME nfs_p5064_mount
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py nfs_mount
            --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
            --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
            --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
  set_tests_properties(nfs_p5064_mount PROPERTIES LABELS net TIMEOUT 600 SKIP_RETURN_CODE 77)
  # Over the tap with the tool's host front end, UDP and TCP (skips unprivileged).
  add_test(NAME nfs_p5064_tap
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py nfs_tap
            --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
            --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
            --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
  set_tests_properties(nfs_p5064_tap PROPERTIES LABELS net TIMEOUT 600 SKIP_RETURN_CODE 77)
  # The suite's file programs on a mount of the tool's export: UDP versions 3 and 2 on the
  # socket: cable, and TCP version 3 over the tap (skips unprivileged); the tool's dumped
  # tree checked after the halt.
  foreach(c files files_tcp)
    add_test(NAME nfs_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py nfs_${c}
              --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
              --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
    set_tests_properties(nfs_p5064_${c} PROPERTIES LABELS net TIMEOUT 1500 SKIP_RETURN_CODE 77)
  endforeach()
  # The board as the server (tests/userland/nfsserv.c): its own export mounted over lo0
  # (no cable; the image judged by the checker after the halt), and libnfs-utils on the
  # host against it over the tap (skips unprivileged).
  foreach(c loopback serve)
    add_test(NAME nfs_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py nfs_${c}
              --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
              --ffscheck $<TARGET_FILE:ffscheck>
              --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
    set_tests_properties(nfs_p5064_${c} PROPERTIES LABELS net TIMEOUT 2000 SKIP_RETURN_CODE 77)
  endforeach()
  # The IPv6 cases (cases_ipv6.py): the host's stack over the tap with IPv6 on in the
  # namespace, and tests/net/pystack6.py over the socket: cable.
  foreach(c icmp6 icmp6_socket nd6 nd6_socket sock6 sock6_socket ipv6 ipv6_socket)
    add_test(NAME net_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py ${c}
              --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
              --bpf-runner $<TARGET_FILE:bpf_peer_run> ${_net_label})
    set_tests_properties(net_p5064_${c} PROPERTIES LABELS net TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()
# A board case of the blocks below, a boot of its own: the test NAME runs the harness's
# CASE within TIMEOUT seconds (PYTHON: the interpreter, python3 unless given).
function(vorlix_board_case name case timeout)
  cmake_parse_arguments(A "" "PYTHON" "" ${ARGN})
  if(NOT A_PYTHON)
    set(A_PYTHON python3)
  endif()
  set(label)
  if(EXISTS ${VORLIX_ROOT}/tests/common/disklabel.py)
    set(label --disklabel ${VORLIX_ROOT}/tests/common/disklabel.py)
  endif()
  add_test(NAME ${name}
    COMMAND ${A_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/harness.py ${case}
            --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
            --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
            ${label})
  set_tests_properties(${name} PROPERTIES LABELS net TIMEOUT ${timeout} SKIP_RETURN_CODE 77)
endfunction()

if(TARGET vorir-sim AND EXISTS ${VORLIX_ROOT}/tests/userland/root/manifest.in)
  # The packet filter on the board as a router between two subnets (cases_filter.py,
  # tests/userland/filt_router.c), stateless rules and keep-state rules: the host's stack in
  # two namespaces behind a bridge on the tap (skips unprivileged), or pystack as both
  # hosts on the socket: cable.
  foreach(c filter filter_socket filter_state filter_state_socket)
    vorlix_board_case(net_p5064_${c} ${c} 300)
  endforeach()

  # IPsec against a host that speaks it (cases_ipsec.py, ipsec_peer.py): ESP, AH, the
  # tunnel and IPComp rows, each a boot, over the tap and over the socket: cable. The peer
  # computes with Debian's python3-pycryptodome, so Debian's interpreter runs it.
  find_program(VORLIX_DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(NOT VORLIX_DEBIAN_PYTHON3)
    set(VORLIX_DEBIAN_PYTHON3 python3)
  endif()
  foreach(c ipsec ipsec_socket ipsec_lo0)
    vorlix_board_case(net_p5064_${c} ${c} 600 PYTHON ${VORLIX_DEBIAN_PYTHON3})
  endforeach()

  # gif tunnels (cases_gif.py, tests/userland/tunnels.c): the host's stack behind
  # gif_peer.py's raw-socket relay over the tap (skips unprivileged), pystack as the
  # tunnel's far end on the socket: cable, and two units in one kernel over lo0 (no cable).
  foreach(c gif gif_socket gif_lo0)
    vorlix_board_case(net_p5064_${c} ${c} 300)
  endforeach()

  # Address translation on the board as a router (cases_filter_nat.py,
  # tests/userland/filt_nat.c): map, ICMP map and redirect rules, the outside with no route
  # to the inside; the tap case skips unprivileged.
  foreach(c filter_nat filter_nat_socket)
    vorlix_board_case(net_p5064_${c} ${c} 300)
  endforeach()
  # The FTP proxy there (cases_filter_ftp.py, ftp_peer.py): Debian's interpreter, which has
  # python3-pyftpdlib for the tap's server.
  foreach(c filter_ftp filter_ftp_socket)
    vorlix_board_case(net_p5064_${c} ${c} 600 PYTHON ${VORLIX_DEBIAN_PYTHON3})
  endforeach()

  # IPv4 over the board's second serial line (cases_serial.py): PPP and SLIP with header
  # compression against serial_peer.py on --com2 socket:, relaying to a TUN device in the
  # harness's namespace (the TCP row skips, 77, without the rights to one).
  foreach(c ppp slip)
    vorlix_board_case(net_serial_${c} serial_${c} 1200)
  endforeach()

  # NFS leases on one board (cases_nfs_leases.py): its own export mounted over lo0 with
  # the lease protocol, evicted by the server's local write.
  vorlix_board_case(nfs_p5064_leases_loopback nfs_leases_loopback 2000)
  # Kerberos on one board (cases_nfs_leases.py): test tickets from files of the case,
  # checked by the authenticator's daemons.
  vorlix_board_case(nfs_p5064_kerberos_loopback nfs_kerberos_loopback 2000)

  # PC-Card Ethernet cards (cases_pccard.py): every wired card kind attaching, its lines
  # compared; every kind pinging the host's stack over taps in the namespace (skips
  # unprivileged); ne2000, smc91c96 and 3c589 pinging pystack over the socket: cable.
  vorlix_board_case(net_p5064_pccard_attach pccard_attach 900)
  vorlix_board_case(net_p5064_pccard_tap pccard_tap 1200)
  vorlix_board_case(net_p5064_pccard_socket pccard_socket 600)
  vorlix_board_case(net_p5064_pccard_host pccard_host 900)
  vorlix_board_case(net_p5064_pccard_unplug pccard_unplug 900)
  # Wireless PC-Cards through their access points (cases_pccard_wlan.py).
  vorlix_board_case(net_p5064_pccard_wlan_attach pccard_wlan_attach 600)
  vorlix_board_case(net_p5064_pccard_wlan_socket pccard_wlan_socket 900)
  vorlix_board_case(net_p5064_pccard_wlan_other pccard_wlan_other 600)
  vorlix_board_case(net_p5064_pccard_wlan_tap pccard_wlan_tap 900)
  vorlix_board_case(net_p5064_pccard_wlan_host pccard_wlan_host 900)
  vorlix_board_case(net_p5064_pccard_wlan_unplug pccard_wlan_unplug 900)
  vorlix_board_case(net_p5064_pccard_wlan_unplug_socket pccard_wlan_unplug_socket 900)
endif()
