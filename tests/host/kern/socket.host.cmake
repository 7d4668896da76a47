# The socket layer over the real mbufs, pools and process layer (its sources are part of
# vxproc, whose system-call table names the socket calls).
foreach(t sockbuf_test local_socket_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    LIBS vxproc vxsubr)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
