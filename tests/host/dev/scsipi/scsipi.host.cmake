# The SCSI/ATAPI mid layer over a scripted host adapter.
set(SCSIPI_SOURCES ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_base.cc
  ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc
  ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_cmds.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc
  ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_ioctl.cc
  ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/scsipi_fixture.cc)
vorlix_host_test(scsipi_base_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scsipi_base_test.cc ${SCSIPI_SOURCES}
  LIBS kernsupport)
target_include_directories(scsipi_base_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
vorlix_host_test(scsipi_sense_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scsipi_sense_test.cc ${SCSIPI_SOURCES}
  LIBS kernsupport)
target_include_directories(scsipi_sense_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
foreach(t scsipi_cmds_test scsipi_ioctl_test scsipi_bus_test)
  vorlix_host_test(${t}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cc ${SCSIPI_SOURCES}
    LIBS kernsupport)
  target_include_directories(${t} PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
endforeach()

# Sense data under libFuzzer for a short seeded time (the fuzzing flavour's build).
set(scsipi_sense_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/scsipi_sense)
file(MAKE_DIRECTORY ${scsipi_sense_fuzz_dir})
add_test(NAME fuzz_scsipi_sense
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/scsipi_sense-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/scsipi_sense_fuzz seeds 20 -max_len=64"
  WORKING_DIRECTORY ${scsipi_sense_fuzz_dir})
set_tests_properties(fuzz_scsipi_sense PROPERTIES LABELS fuzz TIMEOUT 200)

# cd over the scripted adapter, with the disk, label and buffer-queue code beside it.
vorlix_host_test(cd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cd_test.cc ${VORLIX_ROOT}/sys/dev/scsipi/cd.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/cd_toc.cc ${VORLIX_ROOT}/sys/dev/scsipi/cd_dvd.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_base.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_cmds.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_ioctl.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_disk.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/subr_disk.cc
    ${VORLIX_ROOT}/sys/kern/subr_bufq.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/kern_lock.cc ${CMAKE_CURRENT_LIST_DIR}/scsipi_fixture.cc
  LIBS vxsubr kernsupport)
target_include_directories(cd_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
# sd over the same adapter, sharing the start loop with cd.
vorlix_host_test(sd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sd_test.cc ${VORLIX_ROOT}/sys/dev/scsipi/sd.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/sd_parse.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_disk.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_base.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_cmds.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_ioctl.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/sys/kern/subr_disk.cc
    ${VORLIX_ROOT}/sys/kern/subr_bufq.cc ${VORLIX_ROOT}/sys/kern/bufq_disksort.cc
    ${VORLIX_ROOT}/sys/kern/bufq_fcfs.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc
    ${VORLIX_ROOT}/sys/kern/kern_lock.cc ${CMAKE_CURRENT_LIST_DIR}/scsipi_fixture.cc
  LIBS vxsubr kernsupport)
target_include_directories(sd_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
vorlix_host_test_sources(scsipi_bus_test ${VORLIX_ROOT}/sys/dev/scsipi/scsiconf.cc
  ${VORLIX_ROOT}/sys/dev/scsipi/atapiconf.cc ${VORLIX_ROOT}/sys/kern/sys_seltrue.cc)

# READ TOC replies under libFuzzer for a short seeded time.
set(cd_toc_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/cd_toc)
file(MAKE_DIRECTORY ${cd_toc_fuzz_dir})
add_test(NAME fuzz_cd_toc
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/cd_toc-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/cd_toc_fuzz seeds 20 -max_len=900"
  WORKING_DIRECTORY ${cd_toc_fuzz_dir})
set_tests_properties(fuzz_cd_toc PROPERTIES LABELS fuzz TIMEOUT 200)

# The disk's discovery replies under libFuzzer for a short seeded time.
set(sd_parse_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/sd_parse)
file(MAKE_DIRECTORY ${sd_parse_fuzz_dir})
add_test(NAME fuzz_sd_parse
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/sd_parse-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/sd_parse_fuzz seeds 20 -max_len=128"
  WORKING_DIRECTORY ${sd_parse_fuzz_dir})
set_tests_properties(fuzz_sd_parse PROPERTIES LABELS fuzz TIMEOUT 200)
