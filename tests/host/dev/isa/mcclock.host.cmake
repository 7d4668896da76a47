vorlix_host_test(mcclock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mcclock_test.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/clock.cc ${VORLIX_ROOT}/sys/dev/clock_subr.cc
  ${VORLIX_ROOT}/sys/dev/ic/mcclock.cc ${VORLIX_ROOT}/sys/dev/isa/mcclock_isa.cc
  LIBS vorirsim)
