# Warnings are errors in the kernel, the simulator and the host tools (sys/, sim/,
# tools/), in every build flavour: once the whole project is configured, each of those
# sources gets -Werror in every target that compiles it. Tests and userland keep their
# warnings as warnings. -DVORLIX_WERROR=OFF turns it off (a newer compiler with new
# warnings, say); every other build, a developer's included, fails on a new warning.
option(VORLIX_WERROR "Warnings are errors in sys/, sim/ and tools/" ON)

function(_vorlix_werror_dir dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(tgt IN LISTS targets)
    get_target_property(type ${tgt} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(srcs ${tgt} SOURCES)
    get_target_property(srcdir ${tgt} SOURCE_DIR)
    set(mine)
    foreach(s IN LISTS srcs)
      if(s MATCHES "\\$<")
        continue()
      endif()
      get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${srcdir})
      file(RELATIVE_PATH rel ${VORLIX_ROOT} ${abs})
      if(rel MATCHES "^(sys|sim|tools)/" AND abs MATCHES "\\.(cc|c|S)$")
        list(APPEND mine ${abs})
      endif()
    endforeach()
    foreach(abs IN LISTS mine)
      # Source properties belong to the target's directory: once there for all its targets.
      get_property(opts SOURCE ${abs} TARGET_DIRECTORY ${tgt} PROPERTY COMPILE_OPTIONS)
      if(NOT "-Werror" IN_LIST opts)
        set_property(SOURCE ${abs} TARGET_DIRECTORY ${tgt} APPEND PROPERTY COMPILE_OPTIONS -Werror)
      endif()
    endforeach()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(d IN LISTS subdirs)
    _vorlix_werror_dir(${d})
  endforeach()
endfunction()

# Runs after everything else the top directory defers (fragments define targets at its
# end too): deferred from a deferred call, it joins the queue behind them.
function(vorlix_werror_all)
  if(VORLIX_WERROR)
    _vorlix_werror_dir(${CMAKE_SOURCE_DIR})
  endif()
endfunction()
function(_vorlix_werror_defer)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vorlix_werror_all)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _vorlix_werror_defer)
