# The clock, the clock discipline, the callout wheel and the time-of-day routines.
vorlix_host_lib(vxclock
  ${VORLIX_ROOT}/sys/kern/kern_clock.cc
  ${VORLIX_ROOT}/sys/kern/kern_ntptime.cc
  ${VORLIX_ROOT}/sys/kern/kern_timeout.cc
  ${VORLIX_ROOT}/sys/kern/kern_time.cc)
vorlix_host_test(clock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/clock_test.cc LIBS vxclock)
