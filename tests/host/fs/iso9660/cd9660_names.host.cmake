vorlix_host_test(cd9660_names_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cd9660_names_test.cc
    ${VORLIX_ROOT}/sys/fs/iso9660/cd9660_util.cc ${VORLIX_ROOT}/sys/fs/unicode/utf8.cc)
