# The MII bus layer, the PHY common routines and the two PHY drivers over the simulator's
# PHY and management bus, and over a register-file PHY for the parts the model lacks.
vorlix_host_test(mii_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mii_test.cc ${CMAKE_CURRENT_LIST_DIR}/mii_autoconf_fake.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii.cc ${VORLIX_ROOT}/sys/dev/mii/mii_knowndevs.cc
    ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc ${VORLIX_ROOT}/sys/dev/mii/mii_physubr.cc
    ${VORLIX_ROOT}/sys/dev/mii/ukphy.cc ${VORLIX_ROOT}/sys/dev/mii/qsphy.cc
    ${VORLIX_ROOT}/sys/net/if_media.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
    ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  LIBS kernsupport)
target_include_directories(mii_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim ${VORLIX_ROOT}/tests/host/machine)
