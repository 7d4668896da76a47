# The scheduler over real host LWPs: sleep queues, run queues, priorities, the clock
# hooks, switching and the CPU limit.
vorlix_host_test(synch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/synch_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
vorlix_host_test(lwp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lwp_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
vorlix_host_test(lock_lwp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lock_lwp_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
