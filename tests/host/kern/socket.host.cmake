# The socket layer over the real mbufs, pools and process layer (its sources are part of
# vxproc, whose system-call table names the socket calls).
foreach(t sockbuf_test sosend_test local_socket_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    LIBS vxproc vxsubr)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/alloc_sleep.cmake)
vorlix_alloc_sleep_hook(local_socket_test)

# Control messages and socket names under libFuzzer for a short seeded time.
add_test(NAME fuzz_socket_cmsg
  COMMAND bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/socket_cmsg_fuzz
    ${VORLIX_ROOT}/tests/fuzz/socket-cmsg-seeds 10 -max_len=4096)
set_tests_properties(fuzz_socket_cmsg PROPERTIES LABELS fuzz TIMEOUT 60)
