# A program linked like the P-5064 image plus a deflate/inflate round trip through the
# target's zlib (tests/image/zlib-probe); the image checks scan it.
if(TARGET kern_zlib)
  vorlix_kernel_image(zlib-probe CONFIG ${VORLIX_ROOT}/tests/image/zlib-probe
    LIBS board_p5064 kern kern_zlib)
endif()
