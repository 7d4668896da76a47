# The debugger over fake board memory and the scripted console.
include(${VORLIX_ROOT}/tests/host/kern/prf_sources.cmake)
set(ddb_sources ${CMAKE_CURRENT_LIST_DIR}/ddb_world.cc
  ${VORLIX_ROOT}/sys/ddb/db_lex.cc ${VORLIX_ROOT}/sys/ddb/db_expr.cc
  ${VORLIX_ROOT}/sys/ddb/db_output.cc ${VORLIX_ROOT}/sys/ddb/db_input.cc
  ${VORLIX_ROOT}/sys/ddb/db_access.cc ${VORLIX_ROOT}/sys/ddb/db_sym.cc
  ${VORLIX_ROOT}/sys/ddb/db_variables.cc ${VORLIX_ROOT}/sys/ddb/db_command.cc
  ${VORLIX_ROOT}/sys/ddb/db_examine.cc ${VORLIX_ROOT}/sys/ddb/db_show.cc
  ${VORLIX_ROOT}/sys/ddb/db_printers_fallback.cc
  ${VORLIX_ROOT}/sys/kern/kern_timeout.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/db_memrw.cc ${VORLIX_ROOT}/sys/arch/mips/mips/db_machdep.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/db_disasm.cc ${VORLIX_ROOT}/sys/arch/mips/mips/db_inst.cc
  ${VORLIX_ROOT}/sys/ddb/db_break.cc ${VORLIX_ROOT}/sys/ddb/db_run.cc
  ${VORLIX_ROOT}/sys/arch/mips/mips/kvtophys.cc
  ${VORLIX_ROOT}/sys/kern/kern_ksyms.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc)
foreach(t ddb_lex_test ddb_command_test ddb_run_test)
  vorlix_host_test(${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${ddb_sources} LIBS vx_printing)
  target_include_directories(${t} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
endforeach()

vorlix_host_test(ddb_sysctl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddb_sysctl_test.cc ${VORLIX_ROOT}/sys/ddb/db_sysctl.cc
    ${ddb_sources}
  LIBS vx_printing sysctl_engine)
target_include_directories(ddb_sysctl_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The disassembler against the cross toolchain's own over the built P-5064 kernel's text.
vorlix_host_test(ddb_disasm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ddb_disasm_test.cc ${ddb_sources} LIBS vx_printing)
target_include_directories(ddb_disasm_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(ddb_disasm_test PRIVATE
  VORLIX_TEST_NM="${VORLIX_CROSS_PREFIX}nm"
  VORLIX_TEST_IMAGE="${VORLIX_TARGET_DIR}/sys/vorlix-P5064")
