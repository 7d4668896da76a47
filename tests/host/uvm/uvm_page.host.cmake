vorlix_host_test(uvm_page_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/uvm_page_test.cc
          ${CMAKE_CURRENT_LIST_DIR}/uvm_fakes.cc
          ${VORLIX_ROOT}/sys/uvm/uvm_page.cc ${VORLIX_ROOT}/sys/uvm/uvm_page_boot.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/pmap_bootstrap.cc)
target_include_directories(uvm_page_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
