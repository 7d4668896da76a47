# vorlix_kernel_image(NAME CONFIG dir [LIBS libs...] [SOURCES extra...])
#
# Links one kernel image: the image's configuration sources (device table, banner), the
# machine-independent kernel and the board library, with the kernel linker script at
# 0x80100000. Kernel libraries are archives: the image takes the members it references,
# starting from `start`.
function(vorlix_kernel_image name)
  cmake_parse_arguments(K "" "CONFIG;LDSCRIPT" "LIBS;SOURCES" ${ARGN})
  if(NOT K_LDSCRIPT)
    set(K_LDSCRIPT ${SYS}/arch/vorir/conf/kern.ldscript)
  endif()
  file(GLOB cfg CONFIGURE_DEPENDS ${K_CONFIG}/*.cc ${K_CONFIG}/*.c ${K_CONFIG}/*.S)
  add_executable(${name} ${cfg} ${K_SOURCES})
  vorlix_kernel_target(${name})
  target_include_directories(${name} PRIVATE ${K_CONFIG})
  set_target_properties(${name} PROPERTIES SUFFIX "" LINK_DEPENDS ${K_LDSCRIPT})
  target_link_options(${name} PRIVATE
    ${VORLIX_MIPS_FLAGS} -nostdlib -nostartfiles -static
    -Wl,-T,${K_LDSCRIPT} -Wl,--build-id=none -Wl,-u,start -Wl,--no-undefined -Wl,-Map,${name}.map)
  target_link_libraries(${name} PRIVATE -Wl,--start-group ${K_LIBS} -Wl,--end-group)
  if(TARGET kern_fallback)
    target_link_libraries(${name} PRIVATE kern_fallback)
  endif()
endfunction()
