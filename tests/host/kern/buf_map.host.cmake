# The buffer cache's submap over the booted VM system.
function(vorlix_buf_map_test)
  set(src ${vxuvm_vnode_src})
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(buf_map_test
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/buf_map_test.cc
      ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc
      ${src}
    LIBS vxuvm_pages vx_printing)
  target_include_directories(buf_map_test PRIVATE ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tests)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_buf_map_test)
