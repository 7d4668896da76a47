# Host unit tests of the SMC91C9x/91C1xx model, with the 91C111's PHY.
vorlix_sim_objects(_smc_model_objs ASAN ${VORLIX_ROOT}/sim/dev/smc91cxx.cc
  ${VORLIX_ROOT}/sim/dev/mii_phy.cc)
add_executable(smc91cxx_model_test ${CMAKE_CURRENT_LIST_DIR}/smc91cxx_test.cc ${_smc_model_objs})
target_include_directories(smc91cxx_model_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
target_compile_options(smc91cxx_model_test PRIVATE -Wall -Wextra -Wno-unused-parameter
  -fsanitize=undefined,address -fno-sanitize-recover=undefined)
target_link_options(smc91cxx_model_test PRIVATE -fsanitize=undefined,address)
target_link_libraries(smc91cxx_model_test PRIVATE GTest::gtest_main)
add_test(NAME smc91cxx_model_test COMMAND smc91cxx_model_test --gtest_brief=1)
set_tests_properties(smc91cxx_model_test PROPERTIES LABELS host TIMEOUT 300)
