# vorlix_kernel_image(NAME CONFIG dir [LIBS libs...] [SOURCES extra...])
#
# Links one kernel image: the image's configuration sources (device table, banner), the
# machine-independent kernel and the board library, with the kernel linker script at
# 0x80100000. The kernel's own archives are taken whole; `main` (kern_main), libraries
# such as zlib and the fallbacks of subsystems not yet built are taken only as far as
# they are needed, so a test image can bring its own main and a real definition always
# wins over a fallback.
function(vorlix_kernel_image name)
  cmake_parse_arguments(K "" "CONFIG;LDSCRIPT" "LIBS;SOURCES" ${ARGN})
  if(NOT K_LDSCRIPT)
    set(K_LDSCRIPT ${SYS}/arch/vorir/conf/kern.ldscript)
  endif()
  # A configuration is compiled once, however many images (a kernel, its test images)
  # are linked from it.
  file(RELATIVE_PATH cfg_rel ${SYS}/arch ${K_CONFIG})
  string(MAKE_C_IDENTIFIER "kernel_config_${cfg_rel}" cfg)
  if(NOT TARGET ${cfg})
    file(GLOB cfg_src CONFIGURE_DEPENDS ${K_CONFIG}/*.cc ${K_CONFIG}/*.c ${K_CONFIG}/*.S)
    add_library(${cfg} OBJECT ${cfg_src})
    vorlix_kernel_target(${cfg})
    target_include_directories(${cfg} PRIVATE ${K_CONFIG})
  endif()
  add_executable(${name} $<TARGET_OBJECTS:${cfg}> ${K_SOURCES})
  vorlix_kernel_target(${name})
  target_include_directories(${name} PRIVATE ${K_CONFIG})
  set_target_properties(${name} PROPERTIES SUFFIX "" LINK_DEPENDS ${K_LDSCRIPT})
  target_link_options(${name} PRIVATE
    ${VORLIX_MIPS_FLAGS} -nostdlib -nostartfiles -static
    -Wl,-T,${K_LDSCRIPT} -Wl,--build-id=none -Wl,-u,start -Wl,--no-undefined -Wl,-Map,${name}.map)
  # Every member of the kernel's own archives goes in, so that link sets (set-up
  # routines, malloc types, pools, event counters, queue strategies) are complete even
  # where nothing names a member directly.
  set(whole)
  set(plain)
  foreach(l IN LISTS K_LIBS)
    if(l STREQUAL "kern" OR l MATCHES "^board_")
      list(APPEND whole ${l})
    else()
      list(APPEND plain ${l})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE
    -Wl,--whole-archive ${whole} -Wl,--no-whole-archive
    -Wl,--start-group ${plain} -Wl,--end-group)
  if(TARGET kern_main)
    target_link_libraries(${name} PRIVATE kern_main)
  endif()
  if(TARGET kern_fallback)
    target_link_libraries(${name} PRIVATE kern_fallback)
  endif()
endfunction()

# vorlix_kernel_shared(OUT sources...): test sources that more than one image links,
# compiled once into one OBJECT library (the kernel's flags, the test headers of
# tests/target and tests/); OUT names their objects for an image's SOURCES.
function(vorlix_kernel_shared out)
  if(NOT TARGET kernel_test_shared)
    add_library(kernel_test_shared OBJECT)
    vorlix_kernel_target(kernel_test_shared)
    target_include_directories(kernel_test_shared PRIVATE ${VORLIX_ROOT}/tests/target
      ${VORLIX_ROOT}/tests)
  endif()
  set(objs)
  foreach(s IN LISTS ARGN)
    get_property(have TARGET kernel_test_shared PROPERTY SOURCES)
    if(NOT s IN_LIST have)
      target_sources(kernel_test_shared PRIVATE ${s})
    endif()
    file(RELATIVE_PATH rel ${VORLIX_ROOT} ${s})
    string(REGEX REPLACE "([.+])" "\\\\\\1" re "/${rel}.obj")
    list(APPEND objs "$<FILTER:$<TARGET_OBJECTS:kernel_test_shared>,INCLUDE,${re}$>")
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()
