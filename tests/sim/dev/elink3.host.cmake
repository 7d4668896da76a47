# Host unit tests of the EtherLink III model.
vorlix_sim_objects(_elink3_model_objs ASAN ${VORLIX_ROOT}/sim/dev/elink3.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc)
add_executable(elink3_model_test ${CMAKE_CURRENT_LIST_DIR}/elink3_test.cc ${_elink3_model_objs})
target_include_directories(elink3_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(elink3_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(elink3_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(elink3_model_test PRIVATE GTest::gtest_main)
add_test(NAME elink3_model_test COMMAND elink3_model_test --gtest_brief=1)
set_tests_properties(elink3_model_test PROPERTIES LABELS host TIMEOUT 300)
