# Old message headers with iovecs, names and access rights through the 4.3 sendmsg and
# recvmsg conversions; old terminal requests through ttcompat; module device requests.
vorlix_fuzz_target(compat_user_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/compat_user_fuzz.cc
    ${VORLIX_ROOT}/sys/compat/common/uipc_syscalls_43.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc
    ${VORLIX_ROOT}/sys/compat/common/tty_43.cc ${VORLIX_ROOT}/sys/kern/kern_lkm.cc
    ${VORLIX_ROOT}/sys/kern/kern_ksyms.cc ${VORLIX_ROOT}/sys/lib/kernel-support/string.cc
    ${VORLIX_ROOT}/sys/lib/kernel-support/strlcpy.cc)
