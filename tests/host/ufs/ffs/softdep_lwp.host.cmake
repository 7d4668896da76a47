# The crash workload on kernel LWPs over the host context switch, with the real
# scheduler, clock and syncer thread. Defined at the end of the directory, as the mount
# test is.
function(vorlix_softdep_lwp_test)
  file(GLOB ffs_kernel_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
    ${VORLIX_ROOT}/sys/ufs/ffs/*.cc)
  set(src ${ffs_kernel_src} ${vxuvm_vnode_src}
    ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
    ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
    ${VORLIX_ROOT}/sys/kern/kern_timeout.cc ${VORLIX_ROOT}/sys/kern/kern_clock.cc
    ${VORLIX_ROOT}/sys/kern/kern_ntptime.cc ${VORLIX_ROOT}/sys/kern/kern_synch.cc
    ${VORLIX_ROOT}/tests/common/recdisk.cc)
  list(REMOVE_DUPLICATES src)
  vorlix_host_test(softdep_lwp_test
    SOURCES ${VORLIX_ROOT}/tests/host/ufs/ffs/softdep_lwp_test.cc
      ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc
      ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc
      ${src}
    LIBS vxuvm_pages vx_printing ffstools kernsupport)
  # Every sleep passes the test's record of what the actors waited in.
  target_link_options(softdep_lwp_test PRIVATE
    -Wl,--wrap=_ZN2vx7ltsleepEPVKviPKciPVNS_10simplelockE)
  target_include_directories(softdep_lwp_test PRIVATE ${VORLIX_ROOT}/tests
    ${VORLIX_ROOT}/tests/host/kern ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_softdep_lwp_test)
