# The AIC-6360 core over the simulator's chip model: on scripted disk targets, and on the
# simulator's SCSI bus with its disk targets.
vorlix_host_test(aic6360_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aic6360_test.cc ${CMAKE_CURRENT_LIST_DIR}/aic_target.cc
    ${CMAKE_CURRENT_LIST_DIR}/aic_scsipi_fake.cc
    ${VORLIX_ROOT}/sys/dev/ic/aic6360.cc ${VORLIX_ROOT}/sim/dev/aic6360.cc
    ${VORLIX_ROOT}/sim/dev/scsi_bus.cc ${VORLIX_ROOT}/sim/dev/scsi_disk.cc
    ${VORLIX_ROOT}/sim/dev/disk_image.cc)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/aic_target.cc TARGET_DIRECTORY hostobj_tests
  PROPERTIES INCLUDE_DIRECTORIES "${VORLIX_ROOT};${VORLIX_ROOT}/sim")
target_include_directories(aic6360_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine)

# What a target sends the core, under libFuzzer for a short seeded time (the fuzzing flavour).
set(aic6360_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/aic6360)
file(MAKE_DIRECTORY ${aic6360_fuzz_dir})
add_test(NAME fuzz_aic6360
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/aic6360-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/aic6360_fuzz seeds 20 -max_len=4096"
  WORKING_DIRECTORY ${aic6360_fuzz_dir})
set_tests_properties(fuzz_aic6360 PROPERTIES LABELS fuzz TIMEOUT 200)
