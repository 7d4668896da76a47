# Host unit tests of the MB86960 model.
vorlix_sim_objects(_mb86960_model_objs ASAN ${VORLIX_ROOT}/sim/dev/mb86960.cc)
add_executable(mb86960_model_test ${CMAKE_CURRENT_LIST_DIR}/mb86960_test.cc ${_mb86960_model_objs})
target_include_directories(mb86960_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(mb86960_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(mb86960_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(mb86960_model_test PRIVATE GTest::gtest_main)
add_test(NAME mb86960_model_test COMMAND mb86960_model_test --gtest_brief=1)
set_tests_properties(mb86960_model_test PROPERTIES LABELS host TIMEOUT 300)
