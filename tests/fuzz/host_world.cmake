# Fuzz targets over a host tests' world (its stand-ins, fixtures and GoogleTest), linked
# as the host build links the test: the named sources as objects, then archives in the
# order given, so that weak stand-ins stay the weaker choice.
#
#   vorlix_fuzz_world_archive(LIB INCLUDES dirs... SOURCES files... [PLAIN])
#   vorlix_fuzz_world_target(NAME INCLUDES dirs... SOURCES files... LINK libs...)
#
# Set VORLIX_FUZZ_NOASAN around both for a world whose fixed host mappings lie in
# AddressSanitizer's shadow. PLAIN compiles an archive's sources as host code, not kernel.
include_guard(GLOBAL)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

function(vorlix_fuzz_world_archive lib)
  cmake_parse_arguments(A "PLAIN" "" "INCLUDES;SOURCES;LIBS" ${ARGN})
  set(kernel TRUE)
  if(A_PLAIN)
    set(kernel FALSE)
  endif()
  _vorlix_fuzz_objects(objs ${kernel} "${A_INCLUDES}" "${A_LIBS}" ${A_SOURCES})
  add_library(${lib} STATIC ${objs})
endfunction()

function(vorlix_fuzz_world_target name)
  cmake_parse_arguments(T "" "" "INCLUDES;SOURCES;LINK" ${ARGN})
  set(flags ${VORLIX_FUZZ_FLAGS})
  if(VORLIX_FUZZ_NOASAN)
    set(flags ${VORLIX_FUZZ_NOASAN_FLAGS})
  endif()
  _vorlix_fuzz_objects(own TRUE "${T_INCLUDES}" "GTest::gtest" ${T_SOURCES})
  add_executable(${name} ${own})
  target_include_directories(${name} PRIVATE ${VORLIX_FUZZ_KERNEL_INCLUDES} ${T_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${VORLIX_FUZZ_KERNEL_DEFS})
  target_compile_options(${name} PRIVATE ${flags})
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${T_LINK} GTest::gtest GTest::gmock Threads::Threads)
endfunction()
