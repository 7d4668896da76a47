# Kernel printing, the message buffer and the log device, built once for the tests
# that use them (included by their fragments).
if(NOT TARGET vx_printing)
  vorlix_host_lib(vx_printing
    ${VORLIX_ROOT}/sys/kern/subr_prf.cc
    ${VORLIX_ROOT}/sys/kern/subr_prf_tty.cc
    ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
    ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc
    ${VORLIX_ROOT}/sys/kern/subr_log.cc)
  target_link_libraries(vx_printing PUBLIC hostmachine)
endif()
