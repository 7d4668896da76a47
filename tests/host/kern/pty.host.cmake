# Pseudo-terminals over the real terminal and process layers (pty_world.h), with the
# stand-in signals and the scripted sleep.
vorlix_host_lib(vxpty
  ${VORLIX_ROOT}/sys/kern/tty_pty.cc
  ${VORLIX_ROOT}/sys/kern/tty_ptm.cc)
foreach(t pty_test ptm_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${CMAKE_CURRENT_LIST_DIR}/pty_world.cc
      ${CMAKE_CURRENT_LIST_DIR}/pty_vfs_fakes.cc
    LIBS vxpty vxtty vxproc)
endforeach()
