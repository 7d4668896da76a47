# profil's counters over host user memory, with the interrupt-time accesses scripted.
vorlix_host_test(prof_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/prof_test.cc ${VORLIX_ROOT}/sys/kern/subr_prof.cc)
