# Host unit tests of the tulip Ethernet controller, its PHY and serial ROM (driven through
# the PCI bus with host memory behind the bridge's inbound window), of the cable's host
# end (two controllers over one socket path, the journal and its replay, the --net
# arguments), and of the controller as the P-5064 wires it.
set(TULIP_MODELS
  ${VORLIX_ROOT}/sim/dev/pci.cc
  ${VORLIX_ROOT}/sim/dev/v962.cc
  ${VORLIX_ROOT}/sim/dev/pci_bridge.cc
  ${VORLIX_ROOT}/sim/dev/tulip.cc
  ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  ${VORLIX_ROOT}/sim/dev/microwire_eeprom.cc)

# tulip_host_test(NAME SANITIZE|PLAIN sources-and-libraries...)
function(tulip_host_test name mode)
  set(srcs)
  set(models)
  set(libs GTest::gtest_main)
  foreach(a IN LISTS ARGN)
    if(a MATCHES "^${VORLIX_ROOT}/sim/.*\\.cc$" AND mode STREQUAL SANITIZE)
      list(APPEND models ${a})
    elseif(a MATCHES "\\.cc$")
      list(APPEND srcs ${a})
    else()
      list(APPEND libs ${a})
    endif()
  endforeach()
  vorlix_sim_objects(objs ASAN ${models})
  add_executable(${name} ${srcs} ${objs})
  target_include_directories(${name} PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(mode STREQUAL SANITIZE)
    target_compile_options(${name} PRIVATE -fsanitize=undefined,address -fno-sanitize-recover=undefined)
    target_link_options(${name} PRIVATE -fsanitize=undefined,address)
  endif()
  target_link_libraries(${name} PRIVATE ${libs})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS host TIMEOUT 300)
endfunction()

tulip_host_test(tulip_test SANITIZE ${CMAKE_CURRENT_LIST_DIR}/tulip_test.cc ${TULIP_MODELS} ZLIB::ZLIB)
tulip_host_test(netpeer_test SANITIZE ${CMAKE_CURRENT_LIST_DIR}/netpeer_test.cc
  ${VORLIX_ROOT}/sim/board/netpeer.cc ${TULIP_MODELS})
if(TARGET vorirsim)
  tulip_host_test(tulip_board_test PLAIN ${CMAKE_CURRENT_LIST_DIR}/tulip_board_test.cc vorirsim)
endif()
