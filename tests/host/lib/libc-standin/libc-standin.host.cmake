# The host stand-in of the platform C library that the userland modules call, and the
# host builds of the modules themselves (one archive per directory of lib/). A test links
# its module's archive, then the stand-in; what it must control it defines itself.
vorlix_host_lib(userlibc_standin ${CMAKE_CURRENT_LIST_DIR}/standin_libc.cc)
target_include_directories(userlibc_standin PUBLIC ${VORLIX_ROOT}/lib)

foreach(dir c-compat kernel-memory compression-compat)
  string(REPLACE "-" "_" _lib ${dir})
  file(GLOB _src CONFIGURE_DEPENDS ${VORLIX_ROOT}/lib/${dir}/*.cc)
  vorlix_host_lib(user_${_lib} ${_src})
  target_include_directories(user_${_lib} PUBLIC ${VORLIX_ROOT}/lib)
  target_link_libraries(user_${_lib} PUBLIC userlibc_standin)
endforeach()
target_link_libraries(user_compression_compat PUBLIC ZLIB::ZLIB)
