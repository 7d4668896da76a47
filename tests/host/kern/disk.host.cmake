vorlix_host_test(disk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disk_test.cc ${CMAKE_CURRENT_LIST_DIR}/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/subr_disk.cc)
target_include_directories(disk_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
