# cd's DVD authentication and structure requests over the scripted adapter.
vorlix_host_test(cd_dvd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cd_dvd_test.cc ${VORLIX_ROOT}/sys/dev/scsipi/cd_dvd.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_base.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_sense.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_asc.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_cmds.cc
    ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_match.cc ${VORLIX_ROOT}/sys/dev/scsipi/scsipi_ioctl.cc
    ${VORLIX_ROOT}/sys/kern/subr_pool.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
    ${CMAKE_CURRENT_LIST_DIR}/scsipi_fixture.cc
  LIBS kernsupport)
target_include_directories(cd_dvd_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/tests/host/machine)
