# Runs the paging test image on a 16 MB board with a labelled disk whose partition b is
# 32 MB of swap.
if(TARGET vorir-sim)
  add_test(NAME target_p5064_paging
    COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/run_paging.py
            $<TARGET_FILE:vorir-sim> ${VORLIX_TARGET_DIR}/vorlix-P5064-paging
            ${VORLIX_ROOT}/tests/common/disklabel.py)
  set_tests_properties(target_p5064_paging PROPERTIES LABELS target TIMEOUT 300)
endif()
