# Program execution over the in-memory file stand-in on the VFS layer and real address
# spaces: the process layer, the VM system's address-space sources and the exec sources.
vorlix_host_test(exec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec_test.cc
    ${VORLIX_ROOT}/sys/kern/exec_switch.cc ${VORLIX_ROOT}/sys/kern/kern_execve.cc
    ${VORLIX_ROOT}/sys/kern/exec_subr.cc ${VORLIX_ROOT}/sys/kern/exec_elf32.cc
    ${VORLIX_ROOT}/sys/kern/exec_script.cc
    ${VORLIX_ROOT}/sys/arch/mips/mips/exec_machdep.cc
    ${VORLIX_ROOT}/tests/common/vnode_standin.cc ${CMAKE_CURRENT_LIST_DIR}/exec_descrip_wrap.cc
    ${CMAKE_CURRENT_LIST_DIR}/user_copy_space.cc
    ${VORLIX_ROOT}/tests/host/uvm/uvm_space_fixture.cc
    ${VORLIX_ROOT}/tests/host/uvm/uvm_fakes.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_init.cc ${VORLIX_ROOT}/sys/uvm/uvm_meter.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_vmspace.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_change.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_map_extract.cc ${VORLIX_ROOT}/sys/uvm/uvm_glue.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_km.cc ${VORLIX_ROOT}/sys/uvm/uvm_aobj.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_page_rehash.cc ${VORLIX_ROOT}/sys/uvm/uvm_anon.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_pager.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_vnode.cc ${VORLIX_ROOT}/sys/uvm/uvm_vnode_attach.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_bio.cc ${VORLIX_ROOT}/tests/host/kern/spec_world.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_amap.cc ${VORLIX_ROOT}/sys/uvm/uvm_anfree.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_fault.cc ${VORLIX_ROOT}/sys/uvm/uvm_fault_wire.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_loan.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_map.cc ${VORLIX_ROOT}/sys/uvm/uvm_map_enter.cc
    ${VORLIX_ROOT}/sys/uvm/uvm_print.cc
    ${VORLIX_ROOT}/sys/kern/kern_malloc.cc ${VORLIX_ROOT}/sys/kern/kern_subr.cc
    ${VORLIX_ROOT}/sys/kern/vfs_fallback.cc
    ${VORLIX_ROOT}/sys/kern/vnode_if.cc ${VORLIX_ROOT}/sys/kern/vfs_init.cc
    ${VORLIX_ROOT}/sys/kern/vfs_subr.cc ${VORLIX_ROOT}/sys/kern/vfs_mount.cc ${VORLIX_ROOT}/sys/kern/vfs_lockf.cc
    ${VORLIX_ROOT}/sys/kern/vfs_buflist.cc ${VORLIX_ROOT}/sys/kern/vfs_cache.cc
    ${VORLIX_ROOT}/sys/kern/vfs_getcwd.cc ${VORLIX_ROOT}/sys/kern/vfs_getcwd_dirent.cc
    ${VORLIX_ROOT}/sys/kern/vfs_vnops.cc ${CMAKE_CURRENT_LIST_DIR}/vfs_nocache.cc
    ${VORLIX_ROOT}/tests/host/kern/vfs_class_standin.cc ${VORLIX_ROOT}/sys/kern/nfs_fallback.cc
  ${VORLIX_ROOT}/tests/common/nqsrv_absent.cc
    ${VORLIX_ROOT}/sys/miscfs/genfs/genfs_vnops.cc ${VORLIX_ROOT}/sys/miscfs/deadfs/dead_vnops.cc
    ${VORLIX_ROOT}/sys/kern/subr_prf_bitmask.cc
    ${VORLIX_ROOT}/tests/host/kern/ktrace_standin.cc
  LIBS vxproc vxuvm_pages)
target_include_directories(exec_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_options(exec_test PRIVATE -Wl,--wrap=_ZN2vx5exit1EPNS_3lwpEi
  -Wl,--wrap=_ZN2vx11fdcloseexecEPNS_4procE -Wl,--wrap=_ZN2vx10fdcheckstdEPNS_4procE
  -Wl,--wrap=_ZN2vx9fdreleaseEPNS_4procEi)

# The executable parsers under libFuzzer for a short seeded time (the fuzzing flavour's build).
set(exec_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/exec)
file(MAKE_DIRECTORY ${exec_fuzz_dir})
add_test(NAME fuzz_exec
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/exec-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/exec_fuzz seeds 30 -max_len=8192"
  WORKING_DIRECTORY ${exec_fuzz_dir})
set_tests_properties(fuzz_exec PROPERTIES LABELS fuzz TIMEOUT 200)

# The test programs of tests/userprog, built by the cross compiler, in the host tests too.
find_program(USERPROG_CC mipsel-linux-gnu-gcc REQUIRED)
find_program(USERPROG_READELF mipsel-linux-gnu-readelf REQUIRED)
set(USERPROG_DIR ${CMAKE_BINARY_DIR}/userprog)
include(${VORLIX_ROOT}/tests/userprog/userprog.cmake)
add_custom_target(exec_userprog DEPENDS ${USERPROG_DIR}/userprog_images.h)
add_dependencies(exec_test exec_userprog)
target_include_directories(exec_test PRIVATE ${USERPROG_DIR})
