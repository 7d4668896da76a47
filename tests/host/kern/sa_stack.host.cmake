# The activation stacks' splay tree and free-stack search over host user memory.
vorlix_host_test(sa_stack_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sa_stack_test.cc ${VORLIX_ROOT}/sys/kern/kern_sa_stack.cc)
