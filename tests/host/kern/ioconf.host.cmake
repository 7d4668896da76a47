# The configuration tables of each image, checked for consistency.
foreach(board P5064 P4032)
  vorlix_host_test(ioconf_${board}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ioconf_test.cc
      ${VORLIX_ROOT}/sys/arch/vorir/compile/${board}/ioconf.cc
      ${VORLIX_ROOT}/sys/arch/vorir/vorir/ioconf_common.cc
      ${CMAKE_CURRENT_LIST_DIR}/table_driver_fakes.cc)
  target_compile_definitions(ioconf_${board}_test PRIVATE IOCONF_${board}=1)
endforeach()
