# The ELF, script and machine recognisers read whatever file they are given. Kernel code
# sees the sys/ include root and the MIPS layer's headers as "machine/...".
set(exec_fuzz_include ${CMAKE_BINARY_DIR}/exec-fuzz-include)
file(MAKE_DIRECTORY ${exec_fuzz_include})
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/mips/include ${exec_fuzz_include}/machine SYMBOLIC)
vorlix_fuzz_target(exec_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/exec_fuzz.cc ${VORLIX_ROOT}/sys/kern/exec_elf32.cc
    ${VORLIX_ROOT}/sys/kern/exec_script.cc ${VORLIX_ROOT}/sys/kern/exec_subr.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/exec_machdep.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/memory.cc ${VORLIX_ROOT}/sys/lib/kernel-support/string.cc
  INCLUDES ${VORLIX_ROOT}/sys ${exec_fuzz_include})
target_compile_definitions(exec_fuzz PRIVATE VORLIX_HOST=1)
