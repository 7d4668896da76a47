vorlix_host_test(autoconf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/autoconf_test.cc ${CMAKE_CURRENT_LIST_DIR}/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/subr_autoconf.cc)
target_include_directories(autoconf_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
