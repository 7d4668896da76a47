vorlix_host_test(utf8_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utf8_test.cc ${VORLIX_ROOT}/sys/fs/unicode/utf8.cc)
