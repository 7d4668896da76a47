# Header compression on its own: the compressor and decompressor over hand-made buffers,
# with tshark's decoder as the independent reader where it is installed.
vorlix_host_test(slcompress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slcompress_test.cc ${VORLIX_ROOT}/sys/net/slcompress.cc)

set(vj_uncompress_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/vj_uncompress)
file(MAKE_DIRECTORY ${vj_uncompress_fuzz_dir})
add_test(NAME fuzz_vj_uncompress
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/vj_uncompress-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/vj_uncompress_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${vj_uncompress_fuzz_dir})
set_tests_properties(fuzz_vj_uncompress PROPERTIES LABELS fuzz TIMEOUT 120)

# SLIP units over the terminal world's fake driver, the interface layer and real mbufs.
vorlix_host_test(if_sl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_sl_test.cc ${VORLIX_ROOT}/tests/host/kern/tty_world.cc
    ${VORLIX_ROOT}/sys/net/if_sl.cc ${VORLIX_ROOT}/sys/net/slcompress.cc
    ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
    ${VORLIX_ROOT}/sys/net/bpf.cc ${VORLIX_ROOT}/sys/net/bpf_filter.cc ${VORLIX_ROOT}/sys/net/bpf_write.cc
    ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
    ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  LIBS vxtty vxproc)
target_include_directories(if_sl_test PRIVATE ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)

set(serial_input_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/serial_input)
file(MAKE_DIRECTORY ${serial_input_fuzz_dir})
add_test(NAME fuzz_serial_input
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/serial_input-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/serial_input_fuzz seeds 20 -max_len=8192"
  WORKING_DIRECTORY ${serial_input_fuzz_dir})
set_tests_properties(fuzz_serial_input PROPERTIES LABELS fuzz TIMEOUT 120)

# PPP units over the terminal world's fake driver, the interface layer and real mbufs.
vorlix_host_test(if_ppp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/if_ppp_test.cc
    ${VORLIX_ROOT}/sys/net/if_ppp.cc ${VORLIX_ROOT}/sys/net/ppp_tty.cc
  LIBS vxtty vxproc)
vorlix_host_test_sources(if_ppp_test ${VORLIX_ROOT}/tests/host/kern/tty_world.cc
  ${VORLIX_ROOT}/sys/net/slcompress.cc ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
  ${VORLIX_ROOT}/sys/net/bpf.cc ${VORLIX_ROOT}/sys/net/bpf_filter.cc ${VORLIX_ROOT}/sys/net/bpf_write.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc)
target_include_directories(if_ppp_test PRIVATE ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/common)
