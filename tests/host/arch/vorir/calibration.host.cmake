vorlix_host_test(vorir_calibration_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calibration_test.cc)
