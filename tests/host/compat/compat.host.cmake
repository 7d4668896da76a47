# The old interfaces: terminal request translation over the terminal world.
vorlix_host_test(tty_43_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tty_43_test.cc ${VORLIX_ROOT}/tests/host/kern/tty_world.cc
  LIBS vxtty vxproc)
target_include_directories(tty_43_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
