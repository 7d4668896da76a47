# zlib for the kernel images: the compression core of Debian's zlib source package,
# compiled freestanding with the kernel's flags into the archive kern_zlib.
#
# The source comes from `apt-get source zlib` (dpkg-dev unpacks it; no root needed), run
# once into zlib-src/ of this build tree; later configures find it there and never fetch
# again. Only deflate, inflate, trees, crc32, adler32 and zutil are compiled, with Z_SOLO:
# no C library, and every stream brings its own zalloc/zfree.

set(VORLIX_ZLIB_CACHE ${CMAKE_BINARY_DIR}/zlib-src)

function(vorlix_zlib_find out)
  file(GLOB found ${VORLIX_ZLIB_CACHE}/zlib-*/deflate.c)
  set(dir "")
  if(found)
    list(GET found 0 first)
    get_filename_component(dir ${first} DIRECTORY)
  endif()
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# Fetch into a scratch directory and move the unpacked tree into place only when it is
# complete, so that an interrupted download is retried rather than taken for the source.
function(vorlix_zlib_fetch)
  set(scratch ${VORLIX_ZLIB_CACHE}/.fetch)
  file(REMOVE_RECURSE ${scratch})
  file(MAKE_DIRECTORY ${scratch})
  find_program(APT_GET apt-get REQUIRED)
  find_program(APT_CACHE apt-cache REQUIRED)
  find_program(DPKG_SOURCE dpkg-source)
  if(NOT DPKG_SOURCE)
    message(FATAL_ERROR "zlib: dpkg-source is missing (package dpkg-dev); run tools/setup.sh")
  endif()

  # The candidate first; then every version the source index lists, in case a mirror
  # lacks the newest one.
  set(requests zlib)
  execute_process(COMMAND ${APT_CACHE} showsrc zlib
    OUTPUT_VARIABLE showsrc ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    string(REGEX MATCHALL "\nVersion: [^\n]+" versions "\n${showsrc}")
    foreach(v IN LISTS versions)
      string(REGEX REPLACE "^\nVersion: " "" v "${v}")
      list(APPEND requests "zlib=${v}")
    endforeach()
    list(REMOVE_DUPLICATES requests)
  endif()

  set(log "")
  foreach(req IN LISTS requests)
    message(STATUS "zlib: apt-get source ${req}")
    execute_process(COMMAND ${APT_GET} source -q ${req}
      WORKING_DIRECTORY ${scratch}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(GLOB unpacked ${scratch}/zlib-*/deflate.c)
    if(rc EQUAL 0 AND unpacked)
      list(GET unpacked 0 first)
      get_filename_component(dir ${first} DIRECTORY)
      get_filename_component(name ${dir} NAME)
      file(RENAME ${dir} ${VORLIX_ZLIB_CACHE}/${name})
      file(REMOVE_RECURSE ${scratch})
      return()
    endif()
    string(APPEND log "${req}:\n${err}\n")
    file(REMOVE_RECURSE ${scratch})
    file(MAKE_DIRECTORY ${scratch})
  endforeach()
  message(FATAL_ERROR "zlib: could not fetch Debian's zlib source package "
    "(a deb-src entry and `apt-get update` are needed; tools/setup.sh adds them):\n${log}")
endfunction()

vorlix_zlib_find(VORLIX_ZLIB_DIR)
if(NOT VORLIX_ZLIB_DIR)
  file(MAKE_DIRECTORY ${VORLIX_ZLIB_CACHE})
  vorlix_zlib_fetch()
  vorlix_zlib_find(VORLIX_ZLIB_DIR)
endif()
message(STATUS "zlib: ${VORLIX_ZLIB_DIR}")

# Kernel code sees only the public headers, from a directory of their own.
set(VORLIX_ZLIB_INCLUDE ${CMAKE_BINARY_DIR}/zlib-include)
configure_file(${VORLIX_ZLIB_DIR}/zlib.h ${VORLIX_ZLIB_INCLUDE}/zlib.h COPYONLY)
configure_file(${VORLIX_ZLIB_DIR}/zconf.h ${VORLIX_ZLIB_INCLUDE}/zconf.h COPYONLY)

set(zlib_src)
foreach(f deflate inflate inffast inftrees trees crc32 adler32 zutil)
  list(APPEND zlib_src ${VORLIX_ZLIB_DIR}/${f}.c)
endforeach()
add_library(kern_zlib STATIC ${zlib_src})
vorlix_kernel_target(kern_zlib)

# Only the compiler's own freestanding headers: a C-library header reached by zlib would
# be a build error, not a silent dependency.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
  OUTPUT_VARIABLE VORLIX_CC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
target_compile_options(kern_zlib PRIVATE -nostdinc -isystem ${VORLIX_CC_INCLUDE})
target_include_directories(kern_zlib PRIVATE ${VORLIX_ZLIB_DIR})
target_compile_definitions(kern_zlib PUBLIC Z_SOLO)
target_include_directories(kern_zlib INTERFACE ${VORLIX_ZLIB_INCLUDE})
