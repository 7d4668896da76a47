# The paging test image: the P-5064 kernel whose main runs the start-up with the devices
# and the daemons, then swap on wd0b under pressure.
set(paging_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND paging_libs kern_zlib)
endif()
vorlix_kernel_shared(paging_shared ${VORLIX_ROOT}/tests/common/vnode_standin.cc)
vorlix_kernel_image(vorlix-P5064-paging CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/paging_test.cc ${paging_shared}
  LIBS ${paging_libs})
target_include_directories(vorlix-P5064-paging PRIVATE ${VORLIX_ROOT}/tests/target
  ${VORLIX_ROOT}/tests)
# The harness programs are exec'd from the in-memory file stand-in, which takes the
# kernel's lookups through the linker's wrapping.
target_link_options(vorlix-P5064-paging PRIVATE -Wl,--wrap=_Z5nameiP14lookup_request)
