# The capture filter machine (nothing but itself).
vorlix_host_test(bpf_filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpf_filter_test.cc ${VORLIX_ROOT}/sys/net/bpf_filter.cc)
target_include_directories(bpf_filter_test PRIVATE ${VORLIX_ROOT}/tests/common)

set(bpf_filter_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/bpf_filter)
file(MAKE_DIRECTORY ${bpf_filter_fuzz_dir})
add_test(NAME fuzz_bpf_filter
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/bpf-filter-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/bpf_filter_fuzz seeds 20 -max_len=2048"
  WORKING_DIRECTORY ${bpf_filter_fuzz_dir})
set_tests_properties(fuzz_bpf_filter PROPERTIES LABELS fuzz TIMEOUT 120)

# The compiled-program comparison: programs compiled by the host's capture library and the
# host kernel's socket filter as the peers (bpf_peer.py; 77 where they are missing).
vorlix_host_objects(bpf_peer_own bpf_peer_objs ${CMAKE_CURRENT_LIST_DIR}/bpf_peer_run.cc
  ${VORLIX_ROOT}/sys/net/bpf_filter.cc)
add_executable(bpf_peer_run ${bpf_peer_own} ${bpf_peer_objs})
target_include_directories(bpf_peer_run PRIVATE ${VORLIX_HOST_INCLUDES} ${VORLIX_ROOT}/tests/common)
target_compile_definitions(bpf_peer_run PRIVATE VORLIX_HOST=1)
target_compile_options(bpf_peer_run PRIVATE -Wall -Wno-unused-parameter ${VORLIX_HOST_SANITIZE})
target_link_options(bpf_peer_run PRIVATE ${VORLIX_HOST_SANITIZE})
add_test(NAME bpf_peer COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/bpf_peer.py $<TARGET_FILE:bpf_peer_run>)
set_tests_properties(bpf_peer PROPERTIES LABELS host TIMEOUT 600 SKIP_RETURN_CODE 77)

# The capture device over the descriptor layer (the process world of the descriptor
# tests), the interface layer, lo0 and the recording test Ethernet driver.
vorlix_host_test(bpf_dev_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bpf_dev_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/net/bpf.cc ${VORLIX_ROOT}/sys/net/bpf_filter.cc ${VORLIX_ROOT}/sys/net/bpf_write.cc
    ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc
    ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
    ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
    ${VORLIX_ROOT}/sys/net/if_media.cc
    ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
    ${VORLIX_ROOT}/tests/common/inet6_absent.cc ${VORLIX_ROOT}/tests/common/testether.cc
  LIBS vxproc vxsubr)
target_include_directories(bpf_dev_test PRIVATE ${VORLIX_ROOT}/tests/host/kern
  ${VORLIX_ROOT}/tests/common)

set(bpf_write_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/bpf_write)
file(MAKE_DIRECTORY ${bpf_write_fuzz_dir})
add_test(NAME fuzz_bpf_write
  COMMAND bash -c "rm -rf seeds && mkdir seeds && printf '\\001\\005\\334\\002\\000\\000\\000\\000\\011\\002\\000\\000\\000\\000\\007\\010\\006\\253' > seeds/ether15 && printf '\\005\\000\\144' > seeds/fddi-empty && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/bpf_write_fuzz seeds 15 -max_len=4100"
  WORKING_DIRECTORY ${bpf_write_fuzz_dir})
set_tests_properties(fuzz_bpf_write PROPERTIES LABELS fuzz TIMEOUT 120)
