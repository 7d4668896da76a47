# Signals over real host LWPs: posting, delivery and the signal calls, with the process
# code, the scheduler and the old-mask conversions.
vorlix_host_lib(vxsig
  ${VORLIX_ROOT}/sys/kern/kern_sig.cc
  ${VORLIX_ROOT}/sys/kern/kern_sig_delivery.cc
  ${VORLIX_ROOT}/sys/kern/sys_sig.cc
  ${VORLIX_ROOT}/sys/compat/common/kern_sig_13.cc
  ${VORLIX_ROOT}/sys/compat/common/kern_sig_43.cc)
target_link_libraries(vxsig PUBLIC vxproc vxsubr)
vorlix_host_test(sig_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sig_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
# Delivery, with exit1 and the log recorded at link time.
vorlix_host_test(sig_delivery_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sig_delivery_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
target_link_options(sig_delivery_test PRIVATE
  -Wl,--wrap=_ZN2vx5exit1EPNS_3lwpEi -Wl,--wrap=_ZN2vx3logEiPKcz)
# The signal calls, with exit1 recorded and pool_get hooked at link time.
vorlix_host_test(sys_sig_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sys_sig_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
target_link_options(sys_sig_test PRIVATE -Wl,--wrap=_ZN2vx5exit1EPNS_3lwpEi
  -Wl,--wrap=_ZN2vx8pool_getEPNS_4poolEi)
# Fork, exit and wait with real signals, over the started VM (uvm.host.cmake adds the glue).
vorlix_host_test(sig_walk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sig_walk_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${CMAKE_CURRENT_LIST_DIR}/fork_descrip_wrap.cc
  LIBS vxsig vxproc vxsubr)
# Its processes have no descriptor tables: fork's and exit's calls into that layer are
# recorded instead of run (see proc.host.cmake).
target_link_options(sig_walk_test PRIVATE ${DESCRIP_WRAPS})
