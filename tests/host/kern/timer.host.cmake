# Interval and POSIX timers, the time calls and restartable sequences, over the real
# callouts, pools and system-call table; signal posts are recorded (timer_world.cc).
vorlix_host_test(timer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timer_test.cc ${CMAKE_CURRENT_LIST_DIR}/timer_world.cc
    ${VORLIX_ROOT}/sys/kern/kern_timer.cc
  LIBS vxproc vxclock)
vorlix_host_test(ras_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ras_test.cc ${VORLIX_ROOT}/sys/kern/kern_ras.cc
  LIBS vxproc)
