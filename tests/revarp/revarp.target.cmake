# The reverse-ARP wire image: the P-5064 kernel whose main runs the start-up up to the
# autoconfiguration (tlp0 attaches from the PCI bus), then asks for its address by
# reverse ARP on tlp0 against whatever the tests/net harness put on the cable.
set(revarp_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND revarp_libs kern_zlib)
endif()
vorlix_kernel_image(vorlix-P5064-revarp CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/revarp_test.cc
  LIBS ${revarp_libs})
target_include_directories(vorlix-P5064-revarp PRIVATE ${VORLIX_ROOT}/tests/target)
