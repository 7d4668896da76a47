# What the pseudo-disk tests run on: the VFS core's device vnodes and lookup over the test
# file system, the buffer cache's completions, the disk registry, buffer queues,
# autoconfiguration, raw I/O and the world of pseudo_disk_world.cc (link vxclock too).
include(${VORLIX_ROOT}/tests/host/kern/vfs_sources.cmake)
set(pseudo_disk_src ${vxvfs_src})
list(FILTER pseudo_disk_src EXCLUDE REGEX "vfs_nocache\\.cc$")
list(APPEND pseudo_disk_src
  ${VORLIX_ROOT}/sys/kern/vfs_bio.cc ${VORLIX_ROOT}/sys/kern/vfs_syncer.cc
  ${VORLIX_ROOT}/sys/kern/vfs_bio_sysctl.cc ${VORLIX_ROOT}/sys/kern/kern_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/vfs_sysctl.cc
  ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/sys/kern/subr_bufq.cc
  ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
  ${VORLIX_ROOT}/sys/kern/subr_autoconf.cc ${VORLIX_ROOT}/sys/kern/kern_physio.cc
  ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc
  ${VORLIX_ROOT}/tests/host/dev/pseudo_disk_world.cc)
