# Swap transfers and swapctl, the drum strategy and swap files over the RAM test disk, with the VFS
# core, the buffer cache (raw I/O recorded by the test) and the completion routines. Defined at the end of the directory,
# once the VM fragments have named their sources.
function(vorlix_uvm_swap_io_test)
  set(src ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/uvm/uvm_swap.cc ${VORLIX_ROOT}/sys/uvm/uvm_swap_io.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_swapctl.cc ${VORLIX_ROOT}/sys/kern/kern_prot.cc
    ${VORLIX_ROOT}/sys/kern/subr_extent.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/sys/kern/subr_bufq.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(uvm_swap_io_test
    SOURCES ${VORLIX_ROOT}/tests/host/uvm/uvm_swap_io_test.cc
      ${VORLIX_ROOT}/tests/host/uvm/uvm_swapctl_test.cc
      ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc
      ${src}
    LIBS vxuvm_pages vx_printing)
  target_include_directories(uvm_swap_io_test PRIVATE ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tests)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_uvm_swap_io_test)
