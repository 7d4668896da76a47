# Copies to and from another process's space; uvm_io is wrapped so the test can see the
# reference held across it (the VM sources join in tests/host/uvm/uvm_proc_copy.host.cmake).
vorlix_host_test(proc_copy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_copy_test.cc ${VORLIX_ROOT}/sys/kern/kern_proc_copy.cc
    ${VORLIX_ROOT}/sys/kern/kern_subr.cc)
target_link_options(proc_copy_test PRIVATE -Wl,--wrap=_ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE)
