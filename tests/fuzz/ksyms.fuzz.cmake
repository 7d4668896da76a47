# The kernel symbol-table reader takes whatever table the boot loader left.
vorlix_fuzz_target(ksyms_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ksyms_fuzz.cc ${VORLIX_ROOT}/sys/kern/kern_ksyms.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/memory.cc ${VORLIX_ROOT}/sys/lib/kernel-support/string.cc)
