# Host unit tests of the NE2000-class card model (a DP8390 behind its ASIC), with the
# PHY its clones carry.
vorlix_sim_objects(_ne2000_model_objs ASAN ${VORLIX_ROOT}/sim/dev/ne2000.cc
  ${VORLIX_ROOT}/sim/dev/mii_phy.cc)
add_executable(ne2000_model_test ${CMAKE_CURRENT_LIST_DIR}/ne2000_test.cc ${_ne2000_model_objs})
target_include_directories(ne2000_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(ne2000_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(ne2000_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(ne2000_model_test PRIVATE GTest::gtest_main)
add_test(NAME ne2000_model_test COMMAND ne2000_model_test --gtest_brief=1)
set_tests_properties(ne2000_model_test PROPERTIES LABELS host TIMEOUT 300)
