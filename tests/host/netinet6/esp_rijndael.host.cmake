vorlix_host_test(esp_rijndael_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/esp_rijndael_test.cc ${VORLIX_ROOT}/sys/netinet6/esp_rijndael.cc
  LIBS vxcrypto)
target_include_directories(esp_rijndael_test PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host)
