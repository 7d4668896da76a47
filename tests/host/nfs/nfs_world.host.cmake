# The client over the booted VM and VFS layers, the socket layer and real LWPs, against
# the scripted server of nfs_world.h on a local socket. Defined at the end of the
# directory: the VM sources are set by the uvm fragments, which sort after this one.
function(vorlix_nfs_world_tests)
  file(GLOB nfs_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/nfs/*.cc)
  set(src ${nfs_src} ${vxuvm_vnode_src} ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/sys/kern/uipc_usrreq_vfs.cc ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/uipc_socket_loan.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc
    ${VORLIX_ROOT}/sys/netinet/in.cc ${VORLIX_ROOT}/sys/netinet/ip_tunables.cc
    ${VORLIX_ROOT}/tests/host/nfs/nfs_world.cc ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc)
  list(FILTER src EXCLUDE REGEX "/sys/kern/(kern_prot|kern_subr|kern_lock|subr_pool)\\.cc$|/uvm_space_procs\\.cc$")
  # The diskless boot has its own world (diskless_test): routes, interfaces, host names.
  list(FILTER src EXCLUDE REGEX "/sys/nfs/(nfs_boot|krpc_subr|nfs_mountroot)\\.cc$")
  list(REMOVE_DUPLICATES src)
  foreach(t nfs_vfsops_test nfs_node_test nfs_vnops_test nfs_transport_test nfs_rw_test
      nfs_namei_test nfs_kq_test nfs_iod_test nfs_server_test nfs_oracle_test nfs_lease_test)
    if(EXISTS ${VORLIX_ROOT}/tests/host/nfs/${t}.cc)
      vorlix_host_test(${t} SOURCES ${VORLIX_ROOT}/tests/host/nfs/${t}.cc ${src}
        LIBS vxproc vxuvm_pages vx_printing)
      if(t STREQUAL "nfs_node_test")
        vorlix_alloc_sleep_hook(${t})
        target_link_options(${t} PRIVATE -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi
          -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE
          -Wl,--wrap=_ZN2vx12nfs_removeitEPNS_11sillyrenameE
          -Wl,--wrap=_ZN2vx13nfs_vinvalbufEPNS_5vnodeEiPNS_5ucredEPNS_4procEi)
      endif()
      # Kernel threads are the world's (nfs_world.h, kthread_hook).
      target_link_options(${t} PRIVATE
        -Wl,--wrap=_ZN2vx15kthread_create1EPFvPvES0_PPNS_4procEPKcz
        -Wl,--wrap=_ZN2vx12kthread_exitEi)
      if(t STREQUAL "nfs_oracle_test")
        # The server also exports the fast file system, on the RAM test disk.
        file(GLOB ffs_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
          ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
        vorlix_host_test_sources(${t} ${ffs_src} ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc)
        target_link_libraries(${t} PRIVATE ffstools)
        target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tools/ffs)
        target_link_options(${t} PRIVATE
          -Wl,--wrap=_ZN2vx9soconnectEPNS_6socketEPNS_4mbufEPNS_4procE)
      endif()
      if(t STREQUAL "nfs_vnops_test")
        target_link_options(${t} PRIVATE
          -Wl,--wrap=_ZN2vx13nfs_vinvalbufEPNS_5vnodeEiPNS_5ucredEPNS_4procEi)
      endif()
      target_include_directories(${t} PRIVATE ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host/kern
        ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tests/host/nfs)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_nfs_world_tests)
