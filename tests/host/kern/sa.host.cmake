# The activation calls, the LWP cache and the blocking path on real host LWPs (the
# scheduler, the host context switch and the VM glue for the spares' u-areas); POSIX
# timers whose expiry is an upcall.
vorlix_host_test(sa_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa_calls_test.cc ${VORLIX_ROOT}/sys/kern/kern_sa.cc
    ${VORLIX_ROOT}/sys/kern/kern_sa_upcall.cc ${VORLIX_ROOT}/sys/kern/kern_sa_stack.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/sig_machdep.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/kern/kern_timer.cc
  LIBS vxsig vxproc vxsubr)
target_link_options(sa_calls_test PRIVATE -Wl,--wrap=_ZN2vx7sigexitEPNS_3lwpEi)
