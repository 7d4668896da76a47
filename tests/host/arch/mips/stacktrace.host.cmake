vorlix_host_test(mips_stacktrace_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/stacktrace_test.cc ${VORLIX_ROOT}/sys/arch/mips/mips/stacktrace.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/trap_fallback.cc)
