# Page-loan sends: the socket layer of vxproc with its loan step over the started VM
# (the space sources of uvm.host.cmake, which sorts before this fragment); user copies go
# through the caller's real space.
vorlix_host_test(socket_loan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_loan_test.cc ${VORLIX_ROOT}/sys/kern/uipc_socket_loan.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_space_fixture.cc
    ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc ${VORLIX_ROOT}/tests/host/kern/user_copy_space.cc
    ${vxuvm_space_src}
  LIBS vxproc)
target_link_libraries(socket_loan_test PRIVATE vxuvm_pages vx_printing)
target_include_directories(socket_loan_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
