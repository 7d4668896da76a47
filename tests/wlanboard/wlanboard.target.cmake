# The 802.11 board image: the P-5064 kernel whose main runs the start-up up to the clock
# and the interface layer, then the test 802.11 driver against a scripted access point.
# The test driver is never linked into the kernel images.
set(wlanboard_libs board_p5064 kern)
if(TARGET kern_zlib)
  list(APPEND wlanboard_libs kern_zlib)
endif()
vorlix_kernel_shared(wlanboard_shared ${VORLIX_ROOT}/tests/target/proc_test.cc
  ${VORLIX_ROOT}/tests/common/testwlan.cc)
vorlix_kernel_image(vorlix-P5064-wlan CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/wlan_board_test.cc ${wlanboard_shared}
  LIBS ${wlanboard_libs})
target_include_directories(vorlix-P5064-wlan PRIVATE ${VORLIX_ROOT}/tests/target
  ${VORLIX_ROOT}/tests/common)
