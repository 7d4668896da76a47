# The floating-point emulator's core: the host oracle and the edge table.
vorlix_host_test(mips_fpemu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fpemu_oracle_test.cc ${CMAKE_CURRENT_LIST_DIR}/fpemu_edge_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/fp_emul.cc)
# The long oracle run: a million operands per operation, format and mode.
option(VORLIX_LONG_TESTS "register the long-running test variants" OFF)
if(VORLIX_LONG_TESTS)
  add_test(NAME mips_fpemu_oracle_long COMMAND mips_fpemu_test --gtest_filter=FpemuOracle.*)
  set_tests_properties(mips_fpemu_oracle_long PROPERTIES LABELS long TIMEOUT 3600
    ENVIRONMENT FPEMU_ORACLE_COUNT=1000000)
endif()
# The FP trap handler and the emulator's wrapper over a modelled unit.
vorlix_host_test(mips_fpu_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fpu_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/fpu.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/fp_emul.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/mips_emul.cc)
# The core under libFuzzer for a short seeded time (the fuzzing flavour).
set(fpemu_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/fpemu)
file(MAKE_DIRECTORY ${fpemu_fuzz_dir})
add_test(NAME fuzz_fpemu
  COMMAND bash -c "rm -rf seeds && bash ${VORLIX_ROOT}/tests/fuzz/fpemu-seeds.sh seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/fpemu_fuzz seeds 20 -max_len=136"
  WORKING_DIRECTORY ${fpemu_fuzz_dir})
set_tests_properties(fuzz_fpemu PROPERTIES LABELS fuzz TIMEOUT 120)
# The board's table of emulated operations against the oracle.
vorlix_host_test(mips_fpu_board_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fpu_board_table_test.cc
          ${VORLIX_ROOT}/sys/arch/mips/mips/fp_emul.cc)
target_compile_definitions(mips_fpu_board_table_test PRIVATE VORLIX_ROOT_DIR="${VORLIX_ROOT}")
