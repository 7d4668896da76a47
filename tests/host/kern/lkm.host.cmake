# The module device over host memory; module code and the registries a module reaches
# are the test's, as is the system-call table it installs into.
vorlix_host_test(lkm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lkm_test.cc ${VORLIX_ROOT}/sys/kern/kern_lkm.cc
    ${VORLIX_ROOT}/sys/kern/kern_ksyms.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc)
