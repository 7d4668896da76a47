# The process layer: records, pid table, groups and sessions, credentials, limits, the
# system-call table and the emulation registry, over the real pools and lock manager.
include(${CMAKE_CURRENT_LIST_DIR}/prf_sources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/socket_sources.cmake)
vorlix_host_lib(vxproc
  ${VORLIX_ROOT}/sys/kern/kern_proc.cc
  ${VORLIX_ROOT}/sys/kern/kern_prot.cc
  ${VORLIX_ROOT}/sys/kern/kern_resource.cc
  ${VORLIX_ROOT}/sys/kern/kern_lwp.cc
  ${VORLIX_ROOT}/sys/kern/kern_sysent.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_mmap.cc
  ${VORLIX_ROOT}/sys/kern/init_sysent.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/sys_machdep.cc
  ${VORLIX_ROOT}/sys/kern/subr_prof.cc
  ${VORLIX_ROOT}/sys/kern/kern_exec.cc
  ${VORLIX_ROOT}/sys/kern/kern_descrip.cc
  ${VORLIX_ROOT}/sys/kern/kern_descrip_dev.cc
  ${VORLIX_ROOT}/sys/kern/kern_descrip_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/sys_descrip.cc
  ${VORLIX_ROOT}/sys/kern/sysv_ipc.cc
  ${VORLIX_ROOT}/sys/kern/sysv_msg.cc
  ${VORLIX_ROOT}/sys/kern/sysv_sem.cc
  ${VORLIX_ROOT}/sys/kern/sys_generic.cc
  ${VORLIX_ROOT}/sys/kern/sys_select.cc
  ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
  ${VORLIX_ROOT}/sys/kern/kern_event.cc
  ${VORLIX_ROOT}/sys/kern/kern_fork.cc
  ${VORLIX_ROOT}/sys/kern/kern_fork1.cc
  ${VORLIX_ROOT}/sys/kern/kern_kthread.cc
  ${VORLIX_ROOT}/sys/kern/kern_exit.cc
  ${VORLIX_ROOT}/sys/kern/init_proc0.cc
  ${VORLIX_ROOT}/sys/kern/init_proc1.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  ${VORLIX_ROOT}/sys/kern/kern_lock.cc
  ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/kern_reboot.cc
  ${VORLIX_ROOT}/sys/kern/kern_uuid.cc
  ${VORLIX_SOCKET_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/subr_fake_malloc.cc)
target_link_libraries(vxproc PUBLIC vxsubr vx_printing vxclock kernsupport)
vorlix_host_test(proc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_test.cc LIBS vxproc)
vorlix_host_test(prot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/prot_test.cc LIBS vxproc)
# The pool allocator wrapped, so that a test can run another LWP in a credential's allocation.
include(${CMAKE_CURRENT_LIST_DIR}/alloc_sleep.cmake)
vorlix_alloc_sleep_hook(prot_test)
vorlix_host_test(resource_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/resource_test.cc LIBS vxproc)
vorlix_host_test(sysent_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sysent_test.cc LIBS vxproc)
vorlix_host_test(proc_export_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_export_test.cc ${VORLIX_ROOT}/sys/kern/kern_proc_export.cc
    ${VORLIX_ROOT}/sys/kern/kern_proc_sysctl.cc ${CMAKE_CURRENT_LIST_DIR}/user_copy_space.cc
  LIBS vxproc)
# The real allocator, space reads and space release, wrapped so that the test can script a
# sleep in them and see the reads and releases (its VM sources join in uvm.host.cmake).
target_link_options(proc_export_test PRIVATE -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi
  -Wl,--wrap=_ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE -Wl,--wrap=_ZN2vx13uvmspace_freeEPNS_7vmspaceE)
# fork1 on real host LWPs (the scheduler and the host context switch).
vorlix_host_test(fork_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fork_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/kern/kern_proc_sysctl.cc ${CMAKE_CURRENT_LIST_DIR}/fork_descrip_wrap.cc
  LIBS vxproc vxsubr)
# The pool allocator wrapped, so that a test can run another LWP in a fork's waiting allocation.
vorlix_alloc_sleep_hook(fork_test)
# exit1 and its neighbours on real host LWPs, with init and children that run scripts.
vorlix_host_test(exit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exit_test.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${CMAKE_CURRENT_LIST_DIR}/fork_descrip_wrap.cc
  LIBS vxproc vxsubr)
# Both watch fork's and exit's calls into the descriptor layer instead of running it.
set(DESCRIP_WRAPS
  -Wl,--wrap=_ZN2vx6fdcopyEPNS_4procE -Wl,--wrap=_ZN2vx6fdinitEPNS_4procE
  -Wl,--wrap=_ZN2vx7fdshareEPNS_4procES1_ -Wl,--wrap=_ZN2vx7cwdinitEPNS_4procE
  -Wl,--wrap=_ZN2vx8cwdshareEPNS_4procES1_ -Wl,--wrap=_ZN2vx6fdfreeEPNS_4procE
  -Wl,--wrap=_ZN2vx7cwdfreeEPNS_7cwdinfoE)
target_link_options(fork_test PRIVATE ${DESCRIP_WRAPS})
target_link_options(exit_test PRIVATE ${DESCRIP_WRAPS})
