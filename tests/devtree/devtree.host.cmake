# Runs the device-tree test image on a small simulated board with the test-control device
# and a clock chip started at a chosen time.
if(TARGET vorir-sim)
  add_test(NAME target_p5064_devtree
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_devtree.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-devtree)
  set_tests_properties(target_p5064_devtree PROPERTIES LABELS target TIMEOUT 300)
endif()
