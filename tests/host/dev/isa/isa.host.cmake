vorlix_host_test(isa_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/isa_test.cc ${VORLIX_ROOT}/sys/dev/isa/isa.cc
  ${VORLIX_ROOT}/sys/dev/isa/isadma.cc)
