# The old interfaces: terminal request translation over the terminal world.
vorlix_host_test(tty_43_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tty_43_test.cc ${VORLIX_ROOT}/tests/host/kern/tty_world.cc
  LIBS vxtty vxproc)
target_include_directories(tty_43_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# The old signal calls over the signal world (real signal code, host LWPs).
vorlix_host_test(sig_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sig_compat_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
  LIBS vxsig vxproc vxsubr)
target_include_directories(sig_compat_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
# The old information, limit and host calls, with the stack gap and the flag table.
vorlix_host_test(info_compat_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/info_compat_test.cc
    ${VORLIX_ROOT}/sys/compat/common/kern_info_43.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
  LIBS vxproc)
target_include_directories(info_compat_test PRIVATE ${VORLIX_ROOT}/tests/host/kern)
