# Pipes on the scheduler's host world (real sleeps), with the page loan and the kernel
# mappings of the direct write faked in the test.
vorlix_host_test(pipe_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipe_test.cc ${VORLIX_ROOT}/sys/kern/sys_pipe.cc
    ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxproc vxsubr)
