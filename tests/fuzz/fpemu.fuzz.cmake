# The FP emulator's core on arbitrary instruction words and unit contents.
vorlix_fuzz_target(fpemu_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/fpemu_fuzz.cc ${VORLIX_ROOT}/sys/arch/mips/mips/fp_emul.cc)
