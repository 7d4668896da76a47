# An activation process through exit1 and its reaping, on the exit tests' world.
vorlix_host_test(sa_life_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa_life_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/kern/kern_sa.cc ${VORLIX_ROOT}/sys/kern/kern_sa_upcall.cc
    ${VORLIX_ROOT}/sys/kern/kern_sa_stack.cc ${VORLIX_ROOT}/sys/arch/mips/mips/sig_machdep.cc
    ${CMAKE_CURRENT_LIST_DIR}/fork_descrip_wrap.cc
  LIBS vxsig vxproc vxsubr)
target_link_options(sa_life_test PRIVATE ${DESCRIP_WRAPS})
# exec of an activation process, on the exec tests' world.
vorlix_host_test_sources(exec_test ${VORLIX_ROOT}/sys/kern/kern_sa.cc
  ${VORLIX_ROOT}/sys/kern/kern_sa_upcall.cc ${VORLIX_ROOT}/sys/kern/kern_sa_stack.cc
  ${CMAKE_CURRENT_LIST_DIR}/sa_exec_standins.cc)
