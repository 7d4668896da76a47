# The tulip driver over the simulator's controller (with its serial ROM and PHY) behind a
# PCI bus whose bridge reaches host memory, and over a register-recording fake for the
# chips no model has.
set(TLP_MODELS ${VORLIX_ROOT}/sim/dev/pci.cc ${VORLIX_ROOT}/sim/dev/v962.cc
  ${VORLIX_ROOT}/sim/dev/pci_bridge.cc ${VORLIX_ROOT}/sim/dev/tulip.cc
  ${VORLIX_ROOT}/sim/dev/mii_phy.cc ${VORLIX_ROOT}/sim/dev/microwire_eeprom.cc)
set(TLP_SOURCES ${VORLIX_ROOT}/sys/dev/ic/tulip.cc ${VORLIX_ROOT}/sys/dev/ic/tulip_srom.cc
  ${VORLIX_ROOT}/sys/dev/ic/tulip_mii.cc ${VORLIX_ROOT}/sys/dev/ic/tulip_media.cc
  ${VORLIX_ROOT}/sys/dev/ic/tulip_data.cc ${VORLIX_ROOT}/sys/dev/ic/tulip_isv.cc
  ${VORLIX_ROOT}/sys/dev/ic/tulip_nway.cc ${VORLIX_ROOT}/sys/dev/pci/if_tlp_pci.cc
  ${VORLIX_ROOT}/tests/host/dev/mii/mii_autoconf_fake.cc ${VORLIX_ROOT}/sys/dev/mii/mii.cc
  ${VORLIX_ROOT}/sys/dev/mii/mii_knowndevs.cc ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc
  ${VORLIX_ROOT}/sys/dev/mii/mii_physubr.cc ${VORLIX_ROOT}/sys/dev/mii/ukphy.cc
  ${VORLIX_ROOT}/sys/dev/mii/qsphy.cc
  ${VORLIX_ROOT}/sys/dev/ic/tulip_filter.cc ${VORLIX_ROOT}/sys/net/if_ethersubr.cc
  ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc ${VORLIX_ROOT}/sys/net/if_loop.cc
  ${VORLIX_ROOT}/sys/net/if_media.cc ${VORLIX_ROOT}/sys/net/netisr_fallback.cc
  ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc)
vorlix_host_test(tlp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlp_test.cc ${TLP_SOURCES} ${TLP_MODELS}
  LIBS vxmbuf sysctl_engine vxclock)
target_include_directories(tlp_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine ${VORLIX_ROOT}/tests/host/kern)
target_link_options(tlp_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)
target_compile_definitions(tlp_test PRIVATE
  TLP_SROM_PATTERN="${VORLIX_ROOT}/tests/sim/dev/tulip/srom-pattern.bin")

# Serial ROM images under libFuzzer for a short seeded time (the fuzzing flavour).
set(tlp_srom_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/tlp_srom)
file(MAKE_DIRECTORY ${tlp_srom_fuzz_dir})
add_test(NAME fuzz_tlp_srom
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/tlp_srom-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/tlp_srom_fuzz seeds 20 -max_len=300"
  WORKING_DIRECTORY ${tlp_srom_fuzz_dir})
set_tests_properties(fuzz_tlp_srom PROPERTIES LABELS fuzz TIMEOUT 120)
