# Bare-metal test programs for the board simulator: each is linked at 0x80100000 with the
# test runtime, reports over the console UART and ends with a pass/fail exit status.
set(SIMTEST_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(simtest_rt STATIC ${SIMTEST_DIR}/rt/start.S ${SIMTEST_DIR}/rt/rt.c)
set(SIMTEST_CFLAGS ${VORLIX_MIPS_FLAGS} -ffreestanding -fno-builtin -nostdlib -O2 -g -Wall
  -fno-stack-protector -fno-asynchronous-unwind-tables)
target_compile_options(simtest_rt PRIVATE ${SIMTEST_CFLAGS})

# simtest_program(NAME sources...): build/target/tests/sim/NAME
function(simtest_program name)
  add_executable(simtest_${name} ${ARGN})
  target_compile_options(simtest_${name} PRIVATE ${SIMTEST_CFLAGS})
  target_include_directories(simtest_${name} PRIVATE ${SIMTEST_DIR})
  target_link_libraries(simtest_${name} PRIVATE simtest_rt)
  target_link_options(simtest_${name} PRIVATE ${VORLIX_MIPS_FLAGS} -nostdlib -nostartfiles
    -static -Wl,-T,${SIMTEST_DIR}/rt/test.ld -Wl,--build-id=none)
  set_target_properties(simtest_${name} PROPERTIES OUTPUT_NAME ${name} SUFFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/sim
    LINK_DEPENDS ${SIMTEST_DIR}/rt/test.ld)
endfunction()

file(GLOB simtest_sources CONFIGURE_DEPENDS ${SIMTEST_DIR}/*.c ${SIMTEST_DIR}/*.S
  ${SIMTEST_DIR}/stops/*.c)
foreach(src IN LISTS simtest_sources)
  get_filename_component(n ${src} NAME_WE)
  simtest_program(${n} ${src})
endforeach()
