# Kernel subroutines; the tests bring their own malloc (subr_fake_malloc.cc).
vorlix_host_lib(vxsubr
  ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/sys/kern/subr_humanize.cc)
vorlix_host_test(subr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/subr_test.cc ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc
  LIBS vxsubr)
