# System V IPC (permissions, message queues, semaphores) through the rows on the scheduler's host
# world; the IPC sources are part of vxproc (proc.host.cmake), as the rows name them.
vorlix_host_test(sysv_msg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysv_msg_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
vorlix_host_test(sysv_sem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysv_sem_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
