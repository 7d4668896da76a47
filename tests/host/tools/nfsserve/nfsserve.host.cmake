# The NFS server tool (tools/nfsserve, Python): golden replies, fault controls and the
# cable front end, and Debian's libnfs-utils as an independent client over loopback
# (skipped with 77 where those programs are missing).
add_test(NAME nfsserve_selftest
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/nfsserve_selftest.py --ffsimg $<TARGET_FILE:ffsimg>)
set_tests_properties(nfsserve_selftest PROPERTIES LABELS host TIMEOUT 300 SKIP_RETURN_CODE 77)
