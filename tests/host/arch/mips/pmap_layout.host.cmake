vorlix_host_test(mips_pmap_layout_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pmap_layout_test.cc)
