# The ELF, script and machine recognisers read whatever file they are given.
vorlix_fuzz_target(exec_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/exec_fuzz.cc ${VORLIX_ROOT}/sys/kern/exec_elf32.cc
    ${VORLIX_ROOT}/sys/kern/exec_script.cc ${VORLIX_ROOT}/sys/kern/exec_subr.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/exec_machdep.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/memory.cc ${VORLIX_ROOT}/sys/lib/kernel-support/string.cc)
