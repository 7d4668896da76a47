# The page layer, page lists and the free-memory wait over the host stand-in of the pmap.
vorlix_host_lib(vxuvm_pages
  ${VORLIX_ROOT}/sys/uvm/uvm_page.cc ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_pglist.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_km_intrsafe.cc)
# Swap as a test without the VFS has it: the real slot layer with no device configured and
# the transfers' stand-in. An archive after the page layer, so a test that compiles the
# real transfers (or records swap calls itself) takes only what it still lacks.
vorlix_host_lib(vxuvm_swap_nodevice
  ${VORLIX_ROOT}/sys/uvm/uvm_swap.cc ${VORLIX_ROOT}/sys/kern/subr_extent.cc
  ${CMAKE_CURRENT_LIST_DIR}/swap_io_standin.cc)
target_link_libraries(vxuvm_pages INTERFACE vxuvm_swap_nodevice)
vorlix_host_test(standin_pmap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/standin_pmap_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
  LIBS vxuvm_pages)
vorlix_host_test(uvm_pages_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_pages_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
  LIBS vxuvm_pages)
vorlix_host_test(uvm_pglist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_pglist_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
  LIBS vxuvm_pages)
foreach(t standin_pmap_test uvm_pages_test uvm_pglist_test)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()
include(${VORLIX_ROOT}/tests/host/kern/prf_sources.cmake)
vorlix_host_test(uvm_map_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_map_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_map.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_enter.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_print.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_amap.cc ${VORLIX_ROOT}/sys/uvm/uvm_anfree.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_fault.cc ${VORLIX_ROOT}/sys/uvm/uvm_fault_wire.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_map_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Kernel memory with the map layer, kernel malloc and pools over the pmap stand-in.
set(vxuvm_kernel_memory_src
  ${VORLIX_ROOT}/sys/uvm/uvm_km.cc ${VORLIX_ROOT}/sys/uvm/uvm_aobj.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_page_rehash.cc ${VORLIX_ROOT}/sys/uvm/uvm_anon.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_pager.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_amap.cc ${VORLIX_ROOT}/sys/uvm/uvm_anfree.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_fault.cc ${VORLIX_ROOT}/sys/uvm/uvm_fault_wire.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_loan.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_map.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_enter.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_print.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/kern_malloc.cc
  ${VORLIX_ROOT}/sys/kern/kern_subr.cc)
vorlix_host_test(uvm_km_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_km_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${vxuvm_kernel_memory_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_km_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
vorlix_host_test(uvm_meter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_meter_test.cc ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc)
vorlix_host_test(uvm_sysctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_sysctl_test.cc ${VORLIX_ROOT}/sys/uvm/uvm_sysctl.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
  LIBS sysctl_engine)
vorlix_host_test(uvm_init_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_init_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_init.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
    ${vxuvm_kernel_memory_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_init_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# Address spaces, changing mappings, extraction and the process glue on the started VM.
set(vxuvm_space_src
  ${VORLIX_ROOT}/sys/uvm/uvm_init.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_vmspace.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_change.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_map_extract.cc ${VORLIX_ROOT}/sys/uvm/uvm_glue.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_mmap.cc
  ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc
  ${vxuvm_kernel_memory_src})
vorlix_host_test(uvm_space_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_space_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc ${vxuvm_space_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_space_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
vorlix_host_test(uvm_fault_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_fault_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_init.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
    ${vxuvm_kernel_memory_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_fault_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
vorlix_host_test(uvm_space_oracle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_space_oracle_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc ${vxuvm_space_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_space_oracle_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
# The resource test's stack rows change a real address space (its target is defined in
# tests/host/kern, before this list).
vorlix_host_test_sources(resource_test ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc ${vxuvm_space_src})
target_link_libraries(resource_test PRIVATE vxuvm_pages)
# The export test reads a real space's argument strings (its target is in tests/host/kern).
vorlix_host_test_sources(proc_export_test ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc ${vxuvm_space_src})
target_link_libraries(proc_export_test PRIVATE vxuvm_pages)
# The sysctl tests wire their callers' buffers in a real space through the real glue; the
# wrappers record each wiring and count every allocation but the VM's, then call the real ones.
foreach(t sysctl_test sysctl_nodes_test)
vorlix_host_test_sources(${t} ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
  ${VORLIX_ROOT}/tests/host/kern/user_copy_space.cc
  ${VORLIX_ROOT}/tests/host/kern/sysctl_vm_record.cc ${vxuvm_space_src})
target_link_libraries(${t} PRIVATE vxuvm_pages vx_printing)
target_link_options(${t} PRIVATE -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi
  -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE
  -Wl,--wrap=_ZN2vx10uvm_vslockEPNS_4procEPvmi -Wl,--wrap=_ZN2vx12uvm_vsunlockEPNS_4procEPvm)
endforeach()
# The fork, exit and LWP tests run fork1, exit1 and the LWP calls over the real VM glue; the glue calls it checks are recorded by
# link-time wrappers that then call the real ones.
set(vxuvm_glue_record_wrap
  -Wl,--wrap=_ZN2vx13uvm_proc_forkEPNS_4procES1_i -Wl,--wrap=_ZN2vx13uvm_proc_exitEPNS_4procE
  -Wl,--wrap=_ZN2vx15uvm_uarea_drainEi -Wl,--wrap=_ZN2vx15uvm_uarea_allocEPm)
# Their recording vnode stand-ins (standin_fork.cc) come before the stopping fallbacks,
# which are linked last as a library.
set(vxuvm_glue_src ${vxuvm_space_src})
list(FILTER vxuvm_glue_src EXCLUDE REGEX "vfs_fallback\\.cc$")
vorlix_host_lib(vxvfs_fallback ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc)
foreach(t fork_test exit_test lwp_test sig_walk_test sa_calls_test sa_life_test)
  vorlix_host_test_sources(${t} ${VORLIX_ROOT}/tests/host/kern/vm_glue_record.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${vxuvm_glue_src})
  target_link_libraries(${t} PRIVATE vxuvm_pages vxvfs_fallback)
  target_link_options(${t} PRIVATE ${vxuvm_glue_record_wrap})
endforeach()
# System V shared memory over real address spaces, and kern.sysvipc_info.
vorlix_host_test(sysv_shm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysv_shm_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
    ${VORLIX_ROOT}/sys/kern/sysv_shm.cc ${VORLIX_ROOT}/sys/kern/sysv_ipc.cc
    ${VORLIX_ROOT}/sys/kern/sysv_msg.cc ${VORLIX_ROOT}/sys/kern/sysv_sem.cc
    ${VORLIX_ROOT}/sys/kern/sysv_ipc_sysctl.cc ${vxuvm_space_src}
  LIBS vxuvm_pages vx_printing sysctl_engine)
target_include_directories(sysv_shm_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
