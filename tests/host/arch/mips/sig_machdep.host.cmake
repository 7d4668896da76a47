# The MIPS signal frames, contexts and old returns over a fake user memory, with sigexit
# recorded at link time.
vorlix_host_test(mips_sig_machdep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sig_machdep_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/sig_machdep.cc
    ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
target_link_options(mips_sig_machdep_test PRIVATE -Wl,--wrap=_ZN2vx7sigexitEPNS_3lwpEi)
