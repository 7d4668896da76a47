# The other-process copy test runs over the started VM (its target is in tests/host/kern).
vorlix_host_test_sources(proc_copy_test ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
  ${vxuvm_space_src})
target_link_libraries(proc_copy_test PRIVATE vxuvm_pages vx_printing)
