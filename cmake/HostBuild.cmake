# Helpers for compiling machine-independent kernel sources natively for host unit tests.
#
# Kernel code on the host sees VORLIX_HOST, the sys/ include root, and the host stand-in of
# the machine layer in place of sys/arch/mips/include (as "machine/...").

set(VORLIX_HOST_INCLUDES
  ${VORLIX_ROOT}/sys
  ${VORLIX_ROOT}/tests/host/machine/include)

# Undefined behaviour in kernel code is a fault worth failing a test for.
set(VORLIX_HOST_SANITIZE -fsanitize=undefined -fno-sanitize-recover=undefined)

# vorlix_host_lib(NAME SOURCES...): kernel sources compiled for the host, as a static library.
function(vorlix_host_lib name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${VORLIX_HOST_INCLUDES})
  target_compile_definitions(${name} PUBLIC VORLIX_HOST=1)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter ${VORLIX_HOST_SANITIZE})
  target_link_options(${name} PUBLIC ${VORLIX_HOST_SANITIZE})
endfunction()

# vorlix_host_test(NAME SOURCES files... [LIBS libs...]): a GoogleTest binary registered
# with CTest. Test sources come first in the include order of their files: system and
# GoogleTest headers before kernel headers (see docs/howto.md).
function(vorlix_host_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${VORLIX_HOST_INCLUDES})
  target_compile_definitions(${name} PRIVATE VORLIX_HOST=1)
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter ${VORLIX_HOST_SANITIZE})
  target_link_options(${name} PRIVATE ${VORLIX_HOST_SANITIZE})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hostmachine GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS host TIMEOUT 300)
endfunction()

# Machine headers not overridden by the host stand-in come from the MIPS layer itself.
set(VORLIX_HOST_GEN_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${VORLIX_HOST_GEN_INCLUDE})
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/mips/include ${VORLIX_HOST_GEN_INCLUDE}/machine SYMBOLIC)
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/vorir/include ${VORLIX_HOST_GEN_INCLUDE}/vorir SYMBOLIC)
list(APPEND VORLIX_HOST_INCLUDES ${VORLIX_HOST_GEN_INCLUDE} ${VORLIX_ROOT}/tests/host)
