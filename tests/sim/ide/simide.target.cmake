# MIPS test programs of the IDE channels, built with the simulator tests' runtime once
# its fragment has defined simtest_program (fragments are included in path order).
file(GLOB simide_mips_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mips/*.c)
function(simide_programs)
  foreach(src IN LISTS simide_mips_sources)
    get_filename_component(n ${src} NAME_WE)
    simtest_program(simide_${n} ${src})
  endforeach()
endfunction()
cmake_language(DEFER CALL simide_programs)
