# Old message headers with iovecs, names and access rights through the 4.3 sendmsg and
# recvmsg conversions.
vorlix_fuzz_target(compat_user_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/compat_user_fuzz.cc
    ${VORLIX_ROOT}/sys/compat/common/uipc_syscalls_43.cc ${VORLIX_ROOT}/sys/compat/common/compat_util.cc)
