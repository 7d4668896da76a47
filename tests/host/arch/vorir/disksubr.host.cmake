vorlix_host_test(disksubr_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/disksubr_test.cc ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc)
target_include_directories(disksubr_test PRIVATE ${VORLIX_ROOT}/tests/host/machine
  ${VORLIX_ROOT}/tests/host/kern)
target_compile_definitions(disksubr_test PRIVATE VORLIX_SOURCE_ROOT="${VORLIX_ROOT}")

# The label reader under libFuzzer for a short seeded time (the fuzzing flavour's build),
# seeded with two small labelled disks from the independent encoder.
set(disklabel_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/disklabel)
file(MAKE_DIRECTORY ${disklabel_fuzz_dir})
set(dl ${VORLIX_ROOT}/tests/common/disklabel.py)
add_test(NAME fuzz_disklabel
  COMMAND bash -c "rm -rf seeds && mkdir seeds && python3 ${dl} write seeds/plain --secperunit 128 --nsectors 16 --ntracks 2 && python3 ${dl} write seeds/badsect --secperunit 128 --nsectors 16 --ntracks 2 --flags 4 --part 0:64:7 --part 64:64 --part 0:128 && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/disklabel_fuzz seeds 30 -max_len=70000"
  WORKING_DIRECTORY ${disklabel_fuzz_dir})
set_tests_properties(fuzz_disklabel PROPERTIES LABELS fuzz TIMEOUT 200)
