# The tracer's machine hooks, sysarch and the native core's CPU segment over the scripted
# user LWP, with the real break trap taking the step breakpoint out again.
vorlix_host_test(mips_process_machdep_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_machdep_test.cc ${CMAKE_CURRENT_LIST_DIR}/user_world.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/process_machdep.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/sys_machdep.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/core_machdep.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/trap_user.cc ${VORLIX_ROOT}/sys/arch/mips/mips/mips_emul.cc
          ${VORLIX_ROOT}/sys/kern/kern_ras.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc)
