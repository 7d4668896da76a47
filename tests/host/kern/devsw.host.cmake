foreach(board P5064 P4032)
  vorlix_host_test(devsw_${board}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/devsw_test.cc ${CMAKE_CURRENT_LIST_DIR}/autoconf_fakes.cc
      ${VORLIX_ROOT}/sys/kern/subr_devsw.cc
      ${VORLIX_ROOT}/sys/arch/vorir/compile/${board}/devsw.cc)
  target_include_directories(devsw_${board}_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(devsw_${board}_test PRIVATE DEVSW_${board}=1)
endforeach()
