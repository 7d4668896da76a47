# The image tables reference the switches of the drivers in the tree: link those drivers.
include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
foreach(board P5064 P4032)
  vorlix_host_test(devsw_${board}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/devsw_test.cc ${CMAKE_CURRENT_LIST_DIR}/autoconf_fakes.cc
      ${VORLIX_ROOT}/sys/kern/subr_devsw.cc
      ${VORLIX_ROOT}/sys/arch/vorir/compile/${board}/devsw.cc ${VORLIX_ROOT}/sys/dev/clockctl.cc
      ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc ${VORLIX_ROOT}/sys/kern/kern_descrip_dev.cc
      ${CMAKE_CURRENT_LIST_DIR}/table_driver_fakes.cc
    LIBS vx_printing vxclock)
  target_include_directories(devsw_${board}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(devsw_${board}_test PRIVATE DEVSW_${board}=1)
endforeach()
