# The kernel support library, compiled once for the host tests; other tests may link it
# with LIBS kernsupport.
file(GLOB _kernsupport_src CONFIGURE_DEPENDS ${VORLIX_ROOT}/sys/lib/kernel-support/*.cc)
vorlix_host_lib(kernsupport ${_kernsupport_src})

set(_ks ${CMAKE_CURRENT_LIST_DIR})
foreach(t cchelpers memory string pmatch sha1 md5 misc arc4random arc4random_keystream)
  vorlix_host_test(ks_${t}_test SOURCES ${_ks}/${t}_test.cc LIBS kernsupport)
  target_include_directories(ks_${t}_test PRIVATE ${VORLIX_ROOT}/tests)
endforeach()
