# The page daemon and the completion daemon on the booted VM, over a recording swap device
# of the test (it defines every swap call, so nothing of the no-device layer is taken).
vorlix_host_test(uvm_pdaemon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_pdaemon_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_pdaemon.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_init.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
    ${vxuvm_kernel_memory_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_pdaemon_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Swap slots on the booted VM: the real slot layer over devices the test puts together.
vorlix_host_test(uvm_swap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_swap_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_swap.cc ${VORLIX_ROOT}/sys/kern/subr_extent.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_init.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
    ${vxuvm_kernel_memory_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_swap_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
