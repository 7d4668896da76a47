# Helpers for compiling machine-independent kernel sources natively for host unit tests.
#
# Kernel code on the host sees VORLIX_HOST, the sys/ include root, and the host stand-in of
# the machine layer in place of sys/arch/mips/include (as "machine/...").

set(VORLIX_HOST_INCLUDES
  ${VORLIX_ROOT}/sys
  ${VORLIX_ROOT}/tests/host/machine/include)

# Undefined behaviour in kernel code is a fault worth failing a test for.
set(VORLIX_HOST_SANITIZE -fsanitize=undefined -fno-sanitize-recover=undefined)

# Each source is compiled once for the host, however many tests and libraries use it: the
# objects live in one OBJECT library per subsystem, and a test or library takes the objects
# of the sources it names from there. Linked as objects, every named source goes in whole,
# as if compiled into the test itself, so a real definition still replaces a weak fallback.
#
#   sys/kern/x.cc                -> hostobj_kern          (kernel flags, -Wextra)
#   sys/arch/mips/mips/x.cc      -> hostobj_arch_mips
#   sys/**/x_fallback.cc         -> hostobj_fallbacks     (the stopping fallbacks)
#   tests/host/**/x.cc (helpers) -> hostobj_tests         (test flags, GoogleTest visible)
#   tests/common/x.cc            -> hostobj_tests         (the test disks and file system)
#   sim/**/x.cc                  -> simobj_ubsan          (the models, as their own tests see them)
#
# A test's own *_test.cc files, and sources outside these trees, are compiled into the
# target that names them (a test may compile its own file with its own definitions).

# The object library for SRC (absolute), or "" when SRC is compiled by its user.
function(_vorlix_host_objlib out src)
  set(lib "")
  file(RELATIVE_PATH rel ${VORLIX_ROOT} ${src})
  get_filename_component(base ${src} NAME)
  if(rel MATCHES "^sys/" AND base MATCHES "_fallback\\.(cc|c)$")
    set(lib hostobj_fallbacks)
  elseif(rel MATCHES "^sys/arch/([^/]+)/")
    set(lib hostobj_arch_${CMAKE_MATCH_1})
  elseif(rel MATCHES "^sys/([^/]+)/")
    string(MAKE_C_IDENTIFIER "hostobj_${CMAKE_MATCH_1}" lib)
  elseif(rel MATCHES "^tests/(host|common)/" AND NOT base MATCHES "_test\\.cc$"
         AND NOT rel MATCHES "^tests/host/machine/")
    set(lib hostobj_tests)
  elseif(rel MATCHES "^sim/")
    _vorlix_sim_objlib(lib UBSAN)
  endif()
  if(lib AND NOT TARGET ${lib})
    add_library(${lib} OBJECT)
    target_include_directories(${lib} PRIVATE ${VORLIX_HOST_INCLUDES})
    target_compile_definitions(${lib} PRIVATE VORLIX_HOST=1)
    if(lib STREQUAL "hostobj_tests")
      # The file-system tests' world builds images: the image builder's headers.
      target_include_directories(${lib} PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests ${VORLIX_ROOT}/lib
        ${VORLIX_ROOT}/tools/ffs)
      target_compile_options(${lib} PRIVATE -Wall -Wno-unused-parameter ${VORLIX_HOST_SANITIZE})
      target_link_libraries(${lib} PRIVATE GTest::gtest GTest::gmock)
    else()
      target_compile_options(${lib} PRIVATE -Wall -Wextra -Wno-unused-parameter ${VORLIX_HOST_SANITIZE})
    endif()
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# The simulator's models are compiled once per sanitizer set their tests use: UBSAN
# (undefined behaviour, as the kernel tests) or ASAN (address and undefined behaviour);
# the simulator itself (vorirsim) is the plain build.
function(_vorlix_sim_objlib out flavour)
  string(TOLOWER "simobj_${flavour}" lib)
  if(NOT TARGET ${lib})
    if(flavour STREQUAL "UBSAN")
      set(san -fsanitize=undefined -fno-sanitize-recover=undefined)
    elseif(flavour STREQUAL "ASAN")
      set(san -fsanitize=undefined,address -fno-sanitize-recover=undefined)
    else()
      message(FATAL_ERROR "simulator objects: no flavour ${flavour} (UBSAN or ASAN)")
    endif()
    add_library(${lib} OBJECT)
    target_include_directories(${lib} PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
    target_compile_options(${lib} PRIVATE -Wall -Wextra -Wno-unused-parameter ${san})
  endif()
  set(${out} ${lib} PARENT_SCOPE)
endfunction()

# The generator expression naming the object of SRC (absolute) in object library LIB,
# adding SRC to LIB the first time.
function(_vorlix_object_of out lib src)
  get_property(have TARGET ${lib} PROPERTY SOURCES)
  if(NOT src IN_LIST have)
    target_sources(${lib} PRIVATE ${src})
  endif()
  file(RELATIVE_PATH rel ${VORLIX_ROOT} ${src})
  string(REGEX REPLACE "([.+])" "\\\\\\1" re "/${rel}.o")
  set(${out} "$<FILTER:$<TARGET_OBJECTS:${lib}>,INCLUDE,${re}$>" PARENT_SCOPE)
endfunction()

# vorlix_sim_objects(OUT UBSAN|ASAN sources...): the shared objects of simulator sources
# for a test of the models that compiles with that sanitizer set (its own files it
# compiles itself, with the same options).
function(vorlix_sim_objects out flavour)
  _vorlix_sim_objlib(lib ${flavour})
  set(objs)
  foreach(s IN LISTS ARGN)
    get_filename_component(src ${s} ABSOLUTE)
    _vorlix_object_of(o ${lib} ${src})
    list(APPEND objs ${o})
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()

# vorlix_host_objects(OWN OBJS sources...): splits SOURCES into those the caller compiles
# itself (OWN) and the shared objects of the rest (OBJS, generator expressions that name
# one object each), adding each shared source to its subsystem's object library once.
function(vorlix_host_objects own_out objs_out)
  set(own)
  set(objs)
  foreach(s IN LISTS ARGN)
    if(s MATCHES "^\\$<")
      list(APPEND own ${s})
      continue()
    endif()
    get_filename_component(src ${s} ABSOLUTE)
    _vorlix_host_objlib(lib ${src})
    if(NOT lib)
      list(APPEND own ${src})
      continue()
    endif()
    _vorlix_object_of(o ${lib} ${src})
    list(APPEND objs ${o})
  endforeach()
  set(${own_out} ${own} PARENT_SCOPE)
  set(${objs_out} ${objs} PARENT_SCOPE)
endfunction()

# vorlix_host_lib(NAME SOURCES...): kernel sources for the host, as a static library (an
# archive: a member goes into a test only when something there needs it).
function(vorlix_host_lib name)
  vorlix_host_objects(own objs ${ARGN})
  add_library(${name} STATIC ${own} ${objs})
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
  vorlix_host_objects(own objs ${T_SOURCES})
  add_executable(${name} ${own} ${objs})
  target_include_directories(${name} PRIVATE ${VORLIX_HOST_INCLUDES})
  target_compile_definitions(${name} PRIVATE VORLIX_HOST=1)
  target_compile_options(${name} PRIVATE -Wall -Wno-unused-parameter ${VORLIX_HOST_SANITIZE})
  target_link_options(${name} PRIVATE ${VORLIX_HOST_SANITIZE})
  target_link_libraries(${name} PRIVATE ${T_LIBS} hostmachine GTest::gtest_main GTest::gmock Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS host TIMEOUT 300)
endfunction()

# vorlix_host_test_sources(TARGET sources...): more sources for a test or library defined
# elsewhere (target_sources for host targets, keeping each source compiled once).
function(vorlix_host_test_sources tgt)
  vorlix_host_objects(own objs ${ARGN})
  target_sources(${tgt} PRIVATE ${own} ${objs})
endfunction()

# Machine headers not overridden by the host stand-in come from the MIPS layer itself.
set(VORLIX_HOST_GEN_INCLUDE ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${VORLIX_HOST_GEN_INCLUDE})
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/mips/include ${VORLIX_HOST_GEN_INCLUDE}/machine SYMBOLIC)
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/vorir/include ${VORLIX_HOST_GEN_INCLUDE}/vorir SYMBOLIC)
list(APPEND VORLIX_HOST_INCLUDES ${VORLIX_HOST_GEN_INCLUDE} ${VORLIX_ROOT}/tests/host)
