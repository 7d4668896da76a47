# Write payloads and offsets into kernfs's host name and a child's procfs ctl and note,
# through the write call, in the synthetic file systems' host test world.
include(${CMAKE_CURRENT_LIST_DIR}/host_world.cmake)
set(pfs_fuzz_inc ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host ${VORLIX_ROOT}/tests/host/kern)
file(GLOB pfs_fuzz_fs CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/miscfs/kernfs/*.cc
  ${VORLIX_ROOT}/sys/miscfs/procfs/*.cc)
set(pfs_fuzz_world
  ${VORLIX_ROOT}/sys/kern/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc ${VORLIX_ROOT}/sys/kern/vfs_buflist.cc
  ${VORLIX_ROOT}/sys/kern/vfs_cache.cc ${VORLIX_ROOT}/sys/kern/vfs_export.cc
  ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc ${VORLIX_ROOT}/sys/kern/vfs_getcwd.cc
  ${VORLIX_ROOT}/sys/kern/vfs_getcwd_dirent.cc ${VORLIX_ROOT}/sys/kern/vfs_init.cc
  ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc ${VORLIX_ROOT}/sys/kern/vfs_lookup.cc
  ${VORLIX_ROOT}/sys/kern/vfs_mount.cc ${VORLIX_ROOT}/sys/kern/vfs_subr.cc
  ${VORLIX_ROOT}/sys/kern/vfs_syscalls.cc ${VORLIX_ROOT}/sys/kern/vfs_syscalls_extattr.cc
  ${VORLIX_ROOT}/sys/kern/vfs_syscalls_mount.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
  ${VORLIX_ROOT}/sys/kern/vnode_if.cc ${VORLIX_ROOT}/sys/miscfs/deadfs/dead_vnops.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_vnops.cc ${VORLIX_ROOT}/sys/miscfs/specfs/spec_vnops.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/pseudo_vnops.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc ${VORLIX_ROOT}/sys/net/radix_export.cc
  ${VORLIX_ROOT}/sys/netkey/key_fallback.cc
  ${VORLIX_ROOT}/tests/common/testfs.cc ${VORLIX_ROOT}/tests/host/kern/ktrace_standin.cc
  ${VORLIX_ROOT}/tests/host/kern/spec_world.cc ${VORLIX_ROOT}/tests/host/kern/vfs_class_standin.cc
  ${VORLIX_ROOT}/tests/host/kern/vfs_nocache.cc ${VORLIX_ROOT}/tests/host/kern/vfs_syscalls_world.cc
  ${VORLIX_ROOT}/tests/host/miscfs/miscfs_standin.cc)
set(pfs_fuzz_proc kern_proc kern_prot kern_resource kern_lwp kern_sysent init_sysent
  subr_prof kern_exec kern_descrip kern_descrip_dev kern_descrip_sysctl sys_descrip sysv_ipc
  sysv_msg sysv_sem sys_generic sys_select sys_seltrue kern_event kern_fork kern_fork1
  kern_kthread kern_exit init_proc0 init_proc1 subr_pool kern_lock kern_sysctl kern_reboot
  kern_uuid uipc_socket uipc_socket2 uipc_usrreq uipc_syscalls uipc_cmsg uipc_sysctl
  sys_socket uipc_mbuf uipc_mbuf2 uipc_domain)
list(REMOVE_ITEM pfs_fuzz_proc subr_pool)
list(TRANSFORM pfs_fuzz_proc PREPEND ${VORLIX_ROOT}/sys/kern/)
list(TRANSFORM pfs_fuzz_proc APPEND .cc)
vorlix_fuzz_world_archive(pfs_fuzz_procs INCLUDES ${pfs_fuzz_inc} SOURCES ${pfs_fuzz_proc}
  ${VORLIX_ROOT}/sys/uvm/uvm_mmap.cc ${VORLIX_ROOT}/sys/arch/mips/mips/sys_machdep.cc
  ${VORLIX_ROOT}/sys/net/raw_cb.cc ${VORLIX_ROOT}/sys/net/raw_usrreq.cc
  ${VORLIX_ROOT}/sys/net/route_ioctl.cc ${VORLIX_ROOT}/sys/arch/mips/mips/in_cksum.cc)
# The pool and the allocator as the disk targets compile them (disk.fuzz.cmake): one
# object each in this flavour.
vorlix_fuzz_world_archive(pfs_fuzz_pool PLAIN INCLUDES ${disk_fuzz_includes} LIBS disk_fuzz_machine
  SOURCES ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc)
vorlix_fuzz_world_archive(pfs_fuzz_subr INCLUDES ${pfs_fuzz_inc} SOURCES
  ${VORLIX_ROOT}/sys/kern/kern_subr.cc ${VORLIX_ROOT}/sys/kern/subr_humanize.cc)
file(GLOB pfs_fuzz_support CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/lib/kernel-support/*.cc)
vorlix_fuzz_world_archive(pfs_fuzz_support INCLUDES ${pfs_fuzz_inc} SOURCES ${pfs_fuzz_support})
file(GLOB pfs_fuzz_machine CONFIGURE_DEPENDS ${VORLIX_ROOT}/tests/host/machine/*.cc)
vorlix_fuzz_world_archive(pfs_fuzz_machine INCLUDES ${pfs_fuzz_inc} SOURCES ${pfs_fuzz_machine}
  ${VORLIX_ROOT}/sys/arch/mips/mips/ipl.cc)
vorlix_fuzz_world_archive(pfs_fuzz_printing INCLUDES ${pfs_fuzz_inc} SOURCES
  ${VORLIX_ROOT}/sys/kern/subr_prf.cc ${VORLIX_ROOT}/sys/kern/subr_prf_tty.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc
  ${VORLIX_ROOT}/sys/kern/subr_log.cc)
vorlix_fuzz_world_archive(pfs_fuzz_clock INCLUDES ${pfs_fuzz_inc} SOURCES
  ${VORLIX_ROOT}/sys/kern/kern_clock.cc ${VORLIX_ROOT}/sys/kern/kern_ntptime.cc
  ${VORLIX_ROOT}/sys/kern/kern_timeout.cc ${VORLIX_ROOT}/sys/kern/kern_time.cc)
vorlix_fuzz_world_target(pseudofs_write_fuzz INCLUDES ${pfs_fuzz_inc}
  SOURCES ${VORLIX_ROOT}/tests/fuzz/pseudofs_write_fuzz.cc ${pfs_fuzz_fs} ${pfs_fuzz_world}
  LINK pfs_fuzz_procs pfs_fuzz_pool pfs_fuzz_subr pfs_fuzz_support pfs_fuzz_machine pfs_fuzz_printing
    pfs_fuzz_machine pfs_fuzz_clock pfs_fuzz_procs pfs_fuzz_pool pfs_fuzz_machine)
