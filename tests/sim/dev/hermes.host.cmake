# Host unit tests of the Hermes/PRISM chip model.
vorlix_sim_objects(_hermes_model_objs ASAN ${VORLIX_ROOT}/sim/dev/hermes.cc)
add_executable(hermes_model_test ${CMAKE_CURRENT_LIST_DIR}/hermes_test.cc ${_hermes_model_objs})
target_include_directories(hermes_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(hermes_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(hermes_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(hermes_model_test PRIVATE GTest::gtest_main)
add_test(NAME hermes_model_test COMMAND hermes_model_test --gtest_brief=1)
set_tests_properties(hermes_model_test PROPERTIES LABELS host TIMEOUT 300)
