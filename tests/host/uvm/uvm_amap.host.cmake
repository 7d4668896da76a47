# Anonymous maps and freeing anons, over host memory with a scripted allocation failure.
vorlix_host_test(uvm_amap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_amap_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_amap.cc ${VORLIX_ROOT}/sys/uvm/uvm_anfree.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_fault_wire.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_map.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_enter.cc
    ${VORLIX_ROOT}/sys/kern/kern_lock.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_amap_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
