vorlix_host_test(isa_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/isa_test.cc ${VORLIX_ROOT}/sys/dev/isa/isa.cc
  ${VORLIX_ROOT}/sys/dev/isa/isadma.cc)
vorlix_host_test(isadma_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/isadma_test.cc
  ${VORLIX_ROOT}/sys/dev/isa/isadma.cc
  ${VORLIX_ROOT}/sys/dev/isa/isadma_bounce.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/bus_dma.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_dma.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/pmap.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/pmap_bootstrap.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_domain.cc
  LIBS vorirsim sysctl_engine vxclock)
vorlix_host_test(fd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fd_test.cc
  ${VORLIX_ROOT}/sys/dev/isa/fd.cc ${VORLIX_ROOT}/sys/dev/isa/fdc_isa.cc
  ${VORLIX_ROOT}/sys/dev/isa/isadma.cc ${VORLIX_ROOT}/sys/dev/isa/isadma_bounce.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/bus_dma.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/p5064_dma.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/pmap.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/pmap_bootstrap.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc
  ${VORLIX_ROOT}/sys/kern/uipc_mbuf.cc ${VORLIX_ROOT}/sys/kern/uipc_mbuf2.cc
  ${VORLIX_ROOT}/sys/kern/uipc_domain.cc
  ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/sys/kern/subr_bufq.cc
  ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc
  ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
  ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc
  ${VORLIX_ROOT}/sim/dev/fdc765.cc ${VORLIX_ROOT}/sim/dev/i8237.cc
  ${VORLIX_ROOT}/sim/dev/isa.cc ${VORLIX_ROOT}/sim/dev/address_map.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(fd_test PRIVATE ${VORLIX_ROOT}/sim)
