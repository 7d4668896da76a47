# The 32-bit gzip offset shims (lib/compression-compat) over seams of the 64-bit entries,
# which reach the host's zlib.
vorlix_host_test(gzip_offset_shims_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gzip_offset_shims_test.cc LIBS user_compression_compat)
