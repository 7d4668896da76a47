# The MIPS module of the kernel-memory access library (lib/kernel-memory) over a
# generated crash dump; the test brings the library's error reporters.
vorlix_host_test(kvm_mips_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kvm_mips_test.cc
  LIBS user_kernel_memory)
