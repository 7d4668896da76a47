# MIPS test programs of the board devices, built with the simulator tests' runtime once
# its fragment has defined simtest_program (fragments are included in path order).
file(GLOB simdev_mips_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mips/*.c)
function(simdev_programs)
  foreach(src IN LISTS simdev_mips_sources)
    get_filename_component(n ${src} NAME_WE)
    simtest_program(simdev_${n} ${src})
  endforeach()
endfunction()
cmake_language(DEFER CALL simdev_programs)
