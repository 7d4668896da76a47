# The userland library modules' MIPS user-mode archives (lib/CMakeLists.txt, built by the
# target build): user-object checks with each directory's list of allowed neighbours, and
# the ISA scan; the checker's own cases for that mode.
set(_check ${VORLIX_ROOT}/tools/check-image.sh)
foreach(dir c-compat kernel-memory compression-compat)
  string(REPLACE "-" "_" _lib ${dir})
  add_test(NAME image_user_${_lib}
    COMMAND bash ${_check} user --undefined ${VORLIX_ROOT}/lib/${dir}/undefined.list
      ${VORLIX_TARGET_DIR}/lib/libuser_${_lib}.a)
  set_tests_properties(image_user_${_lib} PROPERTIES LABELS image
    ENVIRONMENT VORLIX_CROSS_PREFIX=${VORLIX_CROSS_PREFIX})
endforeach()

foreach(case user_clean user_not_pic user_undefined user_executable)
  add_test(NAME check_image_${case}
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check-image-selftest.sh ${case})
  set_tests_properties(check_image_${case} PROPERTIES LABELS image
    ENVIRONMENT VORLIX_CROSS_PREFIX=${VORLIX_CROSS_PREFIX})
endforeach()
