# A program linked like the P-5064 image plus a deflate/inflate round trip through the
# target's zlib (tests/image/zlib-probe); the image checks scan it, and the target test
# image runs the round trip on the board.
if(TARGET kern_zlib)
  vorlix_kernel_image(zlib-probe CONFIG ${SYS}/arch/vorir/compile/P5064
    SOURCES ${VORLIX_ROOT}/tests/image/zlib-probe/zlib_probe.cc
    LIBS board_p5064 kern kern_zlib)
  target_link_options(zlib-probe PRIVATE -Wl,-u,zlib_probe_roundtrip)
endif()
