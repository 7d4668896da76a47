# Export requests of a mount call: address and mask checks and the entry tree.
vorlix_fuzz_target(vfs_export_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/vfs_export_fuzz.cc ${VORLIX_ROOT}/sys/kern/vfs_export.cc
  ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/radix_export.cc)
