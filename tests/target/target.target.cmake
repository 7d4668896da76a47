# The target test image: the P-5064 kernel with a test main after the board start-up.
file(GLOB ktest_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/tests/target/*.cc)
# The test file system of the VFS cases and the in-memory files the exec cases run their
# programs from; never in the kernel images.
list(APPEND ktest_src ${VORLIX_ROOT}/tests/common/testfs.cc ${VORLIX_ROOT}/tests/common/ramdisk.cc)
set(ktest_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND ktest_src $<TARGET_OBJECTS:zlib_probe_obj>)
  list(APPEND ktest_libs kern_zlib)
endif()
# The RAM test disk with its device switches and callout completions.
list(APPEND ktest_src ${VORLIX_ROOT}/tests/common/ramdisk.cc
  ${VORLIX_ROOT}/tests/common/ramdisk_dev.cc)
# The recording test Ethernet driver of the network case.
list(APPEND ktest_src ${VORLIX_ROOT}/tests/common/testether.cc)
list(REMOVE_DUPLICATES ktest_src)
# What the bench and paging images link too, compiled once for all of them.
list(REMOVE_ITEM ktest_src ${VORLIX_ROOT}/tests/target/proc_test.cc)
vorlix_kernel_shared(ktest_shared ${VORLIX_ROOT}/tests/target/proc_test.cc
  ${VORLIX_ROOT}/tests/common/vnode_standin.cc)
list(APPEND ktest_src ${ktest_shared})
vorlix_kernel_image(vorlix-P5064-test CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${ktest_src}
  LIBS ${ktest_libs})
target_include_directories(vorlix-P5064-test PRIVATE ${VORLIX_ROOT}/tests/target ${VORLIX_ROOT}/tests)
# The builder images of the file-system cases, made by the host build before this one.
if(EXISTS ${CMAKE_BINARY_DIR}/ffs-board/ffs_board_images.h)
  target_include_directories(vorlix-P5064-test PRIVATE ${CMAKE_BINARY_DIR}/ffs-board)
  target_compile_definitions(vorlix-P5064-test PRIVATE VORLIX_FFS_BOARD_IMAGES=1)
endif()
# The test programs of tests/userprog, run by the exec cases.
set(USERPROG_CC ${CMAKE_C_COMPILER})
find_program(USERPROG_READELF ${VORLIX_CROSS_PREFIX}readelf REQUIRED)
set(USERPROG_DIR ${CMAKE_BINARY_DIR}/userprog)
include(${VORLIX_ROOT}/tests/userprog/userprog.cmake)
add_custom_target(ktest_userprog DEPENDS ${USERPROG_DIR}/userprog_images.h)
add_dependencies(vorlix-P5064-test ktest_userprog)
target_include_directories(vorlix-P5064-test PRIVATE ${USERPROG_DIR})
# The exception cases count the kernel's page faults through a wrapper of the handler.
target_link_options(vorlix-P5064-test PRIVATE -Wl,--wrap=_Z9uvm_faultP6vm_mapmii)
# The pipe case counts the direct write's page loans through a wrapper.
target_link_options(vorlix-P5064-test PRIVATE -Wl,--wrap=_Z8uvm_loanP6vm_mapmmPvi)
# The exec cases find their programs through the in-memory files' lookup, not the kernel's.
target_link_options(vorlix-P5064-test PRIVATE -Wl,--wrap=_Z5nameiP14lookup_request)
