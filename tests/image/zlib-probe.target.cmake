# A program linked like the P-5064 image plus a deflate/inflate round trip through the
# target's zlib (tests/image/zlib-probe); the image checks scan it, and the target test
# image runs the round trip on the board (it links the same object, zlib_probe_obj).
if(TARGET kern_zlib)
  add_library(zlib_probe_obj OBJECT ${VORLIX_ROOT}/tests/image/zlib-probe/zlib_probe.cc)
  vorlix_kernel_target(zlib_probe_obj)
  target_link_libraries(zlib_probe_obj PRIVATE kern_zlib)
  vorlix_kernel_image(zlib-probe CONFIG ${SYS}/arch/vorir/compile/P5064
    SOURCES $<TARGET_OBJECTS:zlib_probe_obj>
    LIBS board_p5064 kern kern_zlib)
  target_link_options(zlib-probe PRIVATE -Wl,-u,zlib_probe_roundtrip)
endif()
