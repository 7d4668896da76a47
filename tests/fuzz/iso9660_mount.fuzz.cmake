# A volume on the RAM test disk mounted through cd9660_mount, every directory walked and
# every node read: the host tests' world (the FFS tests' process, root and device
# switch, the page and buffer layers), taken as the host build links it, with its
# libraries as archives in the same order so that the stand-ins stay the weaker choice.
# Without AddressSanitizer: the host pmap's kernel space at 0xc0000000 lies in its shadow
# gap. Kernel memory (buffers, pools, malloc) lives in that space, out of its sight in any
# case; the undefined-behaviour checks stay on.
set(VORLIX_FUZZ_NOASAN ON)
include(${CMAKE_CURRENT_LIST_DIR}/host_world.cmake)
file(GLOB iso_fuzz_fs CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/ufs/ufs/*.cc
  ${VORLIX_ROOT}/sys/ufs/ffs/*.cc ${VORLIX_ROOT}/sys/fs/iso9660/*.cc
  ${VORLIX_ROOT}/sys/fs/unicode/*.cc)
set(iso_fuzz_inc ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/tests/host ${VORLIX_ROOT}/tests/host/kern
  ${VORLIX_ROOT}/tests/host/uvm ${VORLIX_ROOT}/tools/ffs)
set(iso_fuzz_world
  ${VORLIX_ROOT}/sys/kern/kern_lock.cc ${VORLIX_ROOT}/sys/kern/kern_malloc.cc
  ${VORLIX_ROOT}/sys/kern/kern_prot.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
  ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_timeout.cc
  ${VORLIX_ROOT}/sys/kern/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  ${VORLIX_ROOT}/sys/kern/vfs_bio.cc ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/vfs_buflist.cc ${VORLIX_ROOT}/sys/kern/vfs_cache.cc
  ${VORLIX_ROOT}/sys/kern/vfs_export.cc ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc
  ${VORLIX_ROOT}/sys/kern/vfs_getcwd.cc ${VORLIX_ROOT}/sys/kern/vfs_getcwd_dirent.cc
  ${VORLIX_ROOT}/sys/kern/vfs_init.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc
  ${VORLIX_ROOT}/sys/kern/vfs_lookup.cc ${VORLIX_ROOT}/sys/kern/vfs_mount.cc
  ${VORLIX_ROOT}/sys/kern/vfs_subr.cc ${VORLIX_ROOT}/sys/kern/vfs_syncer.cc
  ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
  ${VORLIX_ROOT}/sys/kern/vnode_if.cc ${VORLIX_ROOT}/sys/miscfs/deadfs/dead_vnops.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_io.cc ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_vnops.cc
  ${VORLIX_ROOT}/sys/miscfs/specfs/spec_vnops.cc ${VORLIX_ROOT}/sys/net/radix.cc ${VORLIX_ROOT}/tests/common/encap_keylen_absent.cc
  ${VORLIX_ROOT}/sys/net/radix_export.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_aio.cc ${VORLIX_ROOT}/sys/uvm/uvm_amap.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_anfree.cc ${VORLIX_ROOT}/sys/uvm/uvm_anon.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_aobj.cc ${VORLIX_ROOT}/sys/uvm/uvm_bio.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_device.cc ${VORLIX_ROOT}/sys/uvm/uvm_fault.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_fault_wire.cc ${VORLIX_ROOT}/sys/uvm/uvm_init.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_km.cc ${VORLIX_ROOT}/sys/uvm/uvm_loan.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_map.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_enter.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc ${VORLIX_ROOT}/sys/uvm/uvm_page_rehash.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_pager.cc ${VORLIX_ROOT}/sys/uvm/uvm_print.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_vnode.cc ${VORLIX_ROOT}/sys/uvm/uvm_vnode_attach.cc
  ${VORLIX_ROOT}/tests/common/ramdisk.cc ${VORLIX_ROOT}/tests/common/testfs.cc
  ${VORLIX_ROOT}/tests/host/fs/iso9660/iso_world.cc ${VORLIX_ROOT}/tests/host/kern/ktrace_standin.cc
  ${VORLIX_ROOT}/tests/host/kern/spec_world.cc ${VORLIX_ROOT}/tests/host/kern/vfs_class_standin.cc
  ${VORLIX_ROOT}/tests/host/ufs/ffs/ffs_world.cc ${VORLIX_ROOT}/tests/host/uvm/host_fault_hook.cc
  ${VORLIX_ROOT}/tests/host/uvm/uvm_fakes.cc ${VORLIX_ROOT}/tests/host/uvm/uvm_space_procs.cc
  ${VORLIX_ROOT}/tests/host/uvm/uvm_vnode_world.cc)
vorlix_fuzz_world_archive(iso_fuzz_pages INCLUDES ${iso_fuzz_inc} SOURCES
  ${VORLIX_ROOT}/sys/uvm/uvm_page.cc ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_pglist.cc ${VORLIX_ROOT}/sys/uvm/uvm_km_intrsafe.cc)
vorlix_fuzz_world_archive(iso_fuzz_printing INCLUDES ${iso_fuzz_inc} SOURCES
  ${VORLIX_ROOT}/sys/kern/subr_prf.cc ${VORLIX_ROOT}/sys/kern/subr_prf_tty.cc
  ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc ${VORLIX_ROOT}/sys/kern/subr_msgbuf.cc
  ${VORLIX_ROOT}/sys/kern/subr_log.cc)
vorlix_fuzz_world_archive(iso_fuzz_ffstools PLAIN INCLUDES ${VORLIX_ROOT}/tools/ffs LIBS ZLIB::ZLIB
  SOURCES ${VORLIX_ROOT}/tools/ffs/manifest.cc ${VORLIX_ROOT}/tools/ffs/ffs_build.cc
  ${VORLIX_ROOT}/tools/ffs/ffs_check.cc)
file(GLOB iso_fuzz_support CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/lib/kernel-support/*.cc)
vorlix_fuzz_world_archive(iso_fuzz_support INCLUDES ${iso_fuzz_inc} SOURCES ${iso_fuzz_support})
file(GLOB iso_fuzz_machine CONFIGURE_DEPENDS ${VORLIX_ROOT}/tests/host/machine/*.cc)
vorlix_fuzz_world_archive(iso_fuzz_machine INCLUDES ${iso_fuzz_inc} SOURCES ${iso_fuzz_machine}
  ${VORLIX_ROOT}/sys/arch/mips/mips/ipl.cc)
vorlix_fuzz_world_archive(iso_fuzz_swap INCLUDES ${iso_fuzz_inc} SOURCES
  ${VORLIX_ROOT}/sys/uvm/uvm_swap.cc ${VORLIX_ROOT}/sys/kern/subr_extent.cc
  ${VORLIX_ROOT}/tests/host/uvm/swap_io_standin.cc)
vorlix_fuzz_world_target(iso9660_mount_fuzz INCLUDES ${iso_fuzz_inc}
  SOURCES ${VORLIX_ROOT}/tests/fuzz/iso9660_mount_fuzz.cc ${iso_fuzz_fs} ${iso_fuzz_world}
  LINK iso_fuzz_pages iso_fuzz_printing iso_fuzz_ffstools iso_fuzz_support ZLIB::ZLIB
    iso_fuzz_machine iso_fuzz_swap iso_fuzz_pages iso_fuzz_printing iso_fuzz_machine)
unset(VORLIX_FUZZ_NOASAN)
