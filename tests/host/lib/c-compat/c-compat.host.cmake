# The C-library compatibility modules (lib/c-compat), one test per module; each test
# brings the seams its module calls (tests/host/lib/libc-standin has the rest).
foreach(t frexp_ieee754 sigsetops longjmp nlist_ecoff getmntinfo times daemon unsetenv)
  vorlix_host_test(libc_${t}_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cc LIBS user_c_compat)
endforeach()
