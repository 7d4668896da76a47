# Every kernel source and test source is compiled once per build flavour (host,
# image, each sanitizer set): read from the Ninja commands of the host build and of the
# builds nested in it (the target build).
set(_co ${VORLIX_ROOT}/tools/check-compile-once.py)
if(CMAKE_GENERATOR MATCHES "Ninja")
  add_test(NAME build_compile_once
    COMMAND python3 ${_co} --root ${VORLIX_ROOT} ${CMAKE_BINARY_DIR})
  set_tests_properties(build_compile_once PROPERTIES LABELS build TIMEOUT 120)
endif()

# The checker itself, on compile databases with planted second compiles.
foreach(case dup_same_flavour dup_machine dup_sanitizer_turned_off dup_test_helper
    once_per_flavour)
  add_test(NAME check_compile_once_${case}
    COMMAND sh -c "python3 \"$0\" --root /vorlix --compdb \"$1\"; echo \"status $?\""
      ${_co} ${CMAKE_CURRENT_LIST_DIR}/${case}.json)
  set_tests_properties(check_compile_once_${case} PROPERTIES LABELS build TIMEOUT 60)
endforeach()
set_tests_properties(check_compile_once_dup_same_flavour PROPERTIES PASS_REGULAR_EXPRESSION
  "sys/kern/subr_pool.cc: compiled 2 times in flavour c\\+\\+ \\+undefined:.*1 compiled more than once.*status 1")
set_tests_properties(check_compile_once_dup_machine PROPERTIES PASS_REGULAR_EXPRESSION
  "tests/host/machine/spl.cc: compiled 2 times.*status 1")
set_tests_properties(check_compile_once_dup_sanitizer_turned_off PROPERTIES PASS_REGULAR_EXPRESSION
  "sys/kern/kern_lock.cc: compiled 2 times in flavour c\\+\\+ \\+undefined:.*status 1")
# A test helper built into two tests is a fault; a per-board test built twice is not.
set_tests_properties(check_compile_once_dup_test_helper PROPERTIES PASS_REGULAR_EXPRESSION
  "^tests/common/testfs.cc: compiled 2 times in flavour c\\+\\+ \\+undefined:[^:]*3 checked sources in 2 flavour\\(s\\).* 1 compiled more than once[\r\n]+status 1")
set_tests_properties(check_compile_once_once_per_flavour PROPERTIES PASS_REGULAR_EXPRESSION
  "6 checked sources in 5 flavour\\(s\\).* 0 compiled more than once[\r\n]+status 0")
