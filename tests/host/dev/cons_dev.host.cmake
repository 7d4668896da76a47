# The console device over a recording switch table and fake device-vnode calls.
vorlix_host_test(cons_dev_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cons_dev_test.cc ${VORLIX_ROOT}/sys/dev/cons_dev.cc
    ${VORLIX_ROOT}/sys/dev/cons.cc)
