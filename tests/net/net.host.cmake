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
# The packet filter on the board as a router between two subnets (tests/net/cases_filter.py,
# tests/userland/filt_router.c), stateless rules and keep-state rules: the host's stack in
# two namespaces behind a bridge on the tap (skips unprivileged), or pystack as both hosts
# on the socket: cable.
if(TARGET vorir-sim AND EXISTS ${VORLIX_ROOT}/tests/userland/root/manifest.in)
  set(_filter_label)
  if(EXISTS ${VORLIX_ROOT}/tests/common/disklabel.py)
    set(_filter_label --disklabel ${VORLIX_ROOT}/tests/common/disklabel.py)
  endif()
  foreach(c filter filter_socket filter_state filter_state_socket)
    add_test(NAME net_p5064_${c}
      COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py ${c}
              --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
              --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
              ${_filter_label})
    set_tests_properties(net_p5064_${c} PROPERTIES LABELS net TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
  # NFS leases on one board (cases_nfs_leases.py): its own export mounted over lo0 with
  # the lease protocol, evicted by the server's local write.
  add_test(NAME nfs_p5064_leases_loopback
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/harness.py nfs_leases_loopback
            --sim $<TARGET_FILE:vorir-sim> --kernel ${VORLIX_TARGET_DIR}/sys/vorlix-P5064
            --manifest ${CMAKE_BINARY_DIR}/userland/manifest --ffsimg $<TARGET_FILE:ffsimg>
            ${_net_label})
  set_tests_properties(nfs_p5064_leases_loopback PROPERTIES LABELS net TIMEOUT 2000
    SKIP_RETURN_CODE 77)
endif()
