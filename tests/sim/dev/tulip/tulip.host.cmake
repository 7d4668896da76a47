# The tulip test programs on the simulated P-5064: the PHY and serial ROM with a cable
# into a capture file, transmit and receive against a scripted peer over socket:, a
# capture read back by tshark, a tap in a network namespace the test makes, and the
# usage errors of --net.
set(TULIP_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TULIP_IMAGES ${VORLIX_TARGET_DIR}/tests/sim)
find_program(PYTHON3 python3 REQUIRED)

function(tulip_sim_test name image)
  add_test(NAME ${name}
    COMMAND vorir-sim --deterministic --quiet --max-insns 400000000 ${ARGN} ${TULIP_IMAGES}/${image})
  set_tests_properties(${name} PROPERTIES LABELS sim TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "FAIL|check failed")
endfunction()
tulip_sim_test(tulip_mii tulip_mii --net pcap:/dev/null)
tulip_sim_test(tulip_mii_srom tulip_mii --net pcap:/dev/null --srom ${TULIP_DIR}/srom-pattern.bin --env srom=1)
tulip_sim_test(tulip_mii_link_down tulip_mii --net pcap:/dev/null --autoneg-delay 2000 --env autoneg_us=2000
  --link-down 20000-25000 --env linkdown_ms=20)

function(tulip_peer_test name)
  add_test(NAME ${name}
    COMMAND ${PYTHON3} ${TULIP_DIR}/peer.py --sim $<TARGET_FILE:vorir-sim> --images ${TULIP_IMAGES} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS sim TIMEOUT 300
    FAIL_REGULAR_EXPRESSION "FAIL|check failed" SKIP_RETURN_CODE 77)
endfunction()
tulip_peer_test(tulip_tx_socket --script tx)
tulip_peer_test(tulip_rx_socket --script rx --replay-check)
tulip_peer_test(tulip_tx_pcap_tshark --script tx --pcap-only)

foreach(mode tx ping)
  add_test(NAME tulip_${mode}_tap_netns
    COMMAND sh ${TULIP_DIR}/netns-tap.sh ${mode} ${PYTHON3} ${TULIP_DIR}/peer.py $<TARGET_FILE:vorir-sim>
      ${TULIP_IMAGES})
  set_tests_properties(tulip_${mode}_tap_netns PROPERTIES LABELS sim TIMEOUT 300
    FAIL_REGULAR_EXPRESSION "FAIL|check failed" SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(tulip_ping_tap_netns PROPERTIES PASS_REGULAR_EXPRESSION "echo reply from the host")

# A bad --net is a usage error (exit status 1) with a message that says what is wrong.
function(tulip_usage_test name regex)
  add_test(NAME ${name}
    COMMAND sh -c "\"$0\" \"$@\"; echo \"status $?\"" $<TARGET_FILE:vorir-sim> ${ARGN} ${TULIP_IMAGES}/tulip_tx)
  set_tests_properties(${name} PROPERTIES LABELS sim TIMEOUT 30 PASS_REGULAR_EXPRESSION "${regex}")
endfunction()
tulip_usage_test(tulip_net_unknown "unknown peer \"wire\".*status 1" --net wire:x)
tulip_usage_test(tulip_net_empty "needs tap:NAME.*status 1" --net tap:)
tulip_usage_test(tulip_net_two_peers "only one of.*status 1" --net socket:/tmp/x --net tap:t0)
tulip_usage_test(tulip_net_none_and_pcap "cannot be combined.*status 1" --net none --net pcap:/dev/null)
tulip_usage_test(tulip_net_record_alone "needs a live peer.*status 1" --net-record /dev/null)
tulip_usage_test(tulip_link_down_no_cable "needs a cable.*status 1" --link-down 100)
