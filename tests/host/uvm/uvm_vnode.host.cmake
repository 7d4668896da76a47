# The vnode pager, the file-cache windows and the page-cache I/O over the booted VM, the
# VFS core, the buffer cache and the RAM test disk.
set(vxuvm_vnode_src
  ${VORLIX_ROOT}/sys/uvm/uvm_vnode.cc ${VORLIX_ROOT}/sys/uvm/uvm_vnode_attach.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_bio.cc ${VORLIX_ROOT}/sys/uvm/uvm_aio.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_device.cc
  ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_io.cc
  ${VORLIX_ROOT}/sys/uvm/uvm_init.cc ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
  ${VORLIX_ROOT}/sys/kern/vfs_bio.cc ${VORLIX_ROOT}/sys/kern/vfs_syncer.cc
  ${VORLIX_ROOT}/tests/common/ramdisk.cc
  ${CMAKE_CURRENT_LIST_DIR}/uvm_space_procs.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
  ${vxuvm_kernel_memory_src} ${vxvfs_src})
list(FILTER vxuvm_vnode_src EXCLUDE REGEX "(subr_fake_malloc|vfs_nocache)\\.cc$")
list(REMOVE_DUPLICATES vxuvm_vnode_src)
vorlix_host_test(uvm_vnode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_vnode_test.cc ${CMAKE_CURRENT_LIST_DIR}/host_fault_hook.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_vnode_world.cc
    ${vxuvm_vnode_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_vnode_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${VORLIX_ROOT}/tests)
# The device pager over a test character device.
vorlix_host_test(uvm_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_device_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_vnode_world.cc
    ${vxuvm_vnode_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_device_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${VORLIX_ROOT}/tests)
# The memory system calls on real address spaces, with test files and a test device; the
# file-backed oracle's page-daemon puts.
set(vxuvm_mmap_src ${vxuvm_space_src} ${vxuvm_vnode_src})
list(FILTER vxuvm_mmap_src EXCLUDE REGEX "(subr_fake_malloc|vfs_nocache)\\.cc$")
list(REMOVE_DUPLICATES vxuvm_mmap_src)
vorlix_host_test(uvm_mmap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_mmap_test.cc ${CMAKE_CURRENT_LIST_DIR}/uvm_file_oracle_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_vnode_world.cc ${VORLIX_ROOT}/sys/uvm/uvm_mmap_sys.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_pdaemon.cc ${vxuvm_mmap_src}
  LIBS vxuvm_pages vx_printing)
target_include_directories(uvm_mmap_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${VORLIX_ROOT}/tests)
target_link_options(uvm_mmap_test PRIVATE -Wl,--wrap=_ZN2vx7uprintfEPKcz)
