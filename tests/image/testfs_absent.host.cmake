# The test file system is never part of a kernel image: neither image may hold one of
# its symbols (tests/common/testfs.cc).
foreach(img vorlix-P5064 vorlix-P4032)
  add_test(NAME image_${img}_no_testfs
    COMMAND bash -c "syms=$(${VORLIX_CROSS_PREFIX}nm -C \"$1\") || exit 2; if printf '%s\\n' \"$syms\" | grep -i testfs; then echo \"$1: holds test file-system symbols\"; exit 1; fi; exit 0"
      check ${VORLIX_TARGET_DIR}/sys/${img})
  set_tests_properties(image_${img}_no_testfs PROPERTIES LABELS image)
endforeach()
