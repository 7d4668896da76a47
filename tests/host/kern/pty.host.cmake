# Pseudo-terminals over the real terminal and process layers (pty_world.h), with the
# stand-in signals and the scripted sleep.
vorlix_host_lib(vxpty
  ${VORLIX_ROOT}/sys/kern/tty_pty.cc
  ${VORLIX_ROOT}/sys/kern/tty_ptm.cc)
vorlix_host_test(pty_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pty_test.cc ${CMAKE_CURRENT_LIST_DIR}/pty_world.cc
    ${CMAKE_CURRENT_LIST_DIR}/pty_vfs_fakes.cc
  LIBS vxpty vxtty vxproc)
