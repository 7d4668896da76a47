# MIPS test programs of the on-board tulip (built with the simulator tests' runtime once
# its fragment has defined simtest_program).
file(GLOB tulip_mips_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mips/*.c)
function(tulip_programs)
  foreach(src IN LISTS tulip_mips_sources)
    get_filename_component(n ${src} NAME_WE)
    simtest_program(${n} ${src})
  endforeach()
endfunction()
cmake_language(DEFER CALL tulip_programs)
