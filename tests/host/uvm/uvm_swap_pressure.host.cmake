# Swap under pressure on a small machine: address spaces and faults, the page daemon's scan,
# swap on the RAM test disk and swapctl's removal, every page's bytes checked. Defined at
# the end of the directory, once the VM fragments have named their sources.
function(vorlix_uvm_swap_pressure_test)
  set(src ${vxuvm_mmap_src}
    ${VORLIX_ROOT}/sys/uvm/uvm_pdaemon.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_swap.cc ${VORLIX_ROOT}/sys/uvm/uvm_swap_io.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_swapctl.cc ${VORLIX_ROOT}/sys/kern/kern_prot.cc
    ${VORLIX_ROOT}/sys/kern/subr_extent.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/sys/kern/subr_bufq.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(uvm_swap_pressure_test
    SOURCES ${VORLIX_ROOT}/tests/host/uvm/uvm_swap_pressure_test.cc
      ${VORLIX_ROOT}/tests/host/uvm/uvm_space_fixture.cc
      ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing)
  target_include_directories(uvm_swap_pressure_test PRIVATE ${VORLIX_ROOT}/tests/host/uvm
    ${VORLIX_ROOT}/tests)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_uvm_swap_pressure_test)
