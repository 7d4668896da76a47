# The PC-Card socket controller, its ISA front end, the PC-Card bus and the CIS reader,
# over the simulator's 82365 and card models; the CIS on crafted tuple streams; fuzz_cis.
set(PCMCIA_KERNEL
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis_quirks.cc
  ${VORLIX_ROOT}/sys/dev/ic/i82365.cc
  ${VORLIX_ROOT}/sys/dev/isa/pcic_isa.cc)
set(PCMCIA_MODELS
  ${VORLIX_ROOT}/sim/dev/i82365.cc ${VORLIX_ROOT}/sim/dev/pccard.cc
  ${VORLIX_ROOT}/sim/dev/isa.cc ${VORLIX_ROOT}/sim/dev/address_map.cc
  ${VORLIX_ROOT}/sim/dev/ide.cc ${VORLIX_ROOT}/sim/dev/ata_disk.cc
  ${VORLIX_ROOT}/sim/dev/disk_image.cc ${VORLIX_ROOT}/sim/dev/uart16550.cc
  ${VORLIX_ROOT}/sim/dev/aic6360.cc ${VORLIX_ROOT}/sim/dev/scsi_bus.cc
  ${VORLIX_ROOT}/sim/dev/scsi_disk.cc)
vorlix_host_test(pcmcia_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pcmcia_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${PCMCIA_MODELS}
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(pcmcia_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
vorlix_host_test(pcmcia_cis_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cis_test.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis.cc ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis_quirks.cc
  LIBS kernsupport)

set(pcmcia_cis_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/pcmcia_cis)
file(MAKE_DIRECTORY ${pcmcia_cis_fuzz_dir})
add_test(NAME fuzz_cis
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/pcmcia_cis-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/pcmcia_cis_fuzz seeds 20 -max_len=3072"
  WORKING_DIRECTORY ${pcmcia_cis_fuzz_dir})
set_tests_properties(fuzz_cis PROPERTIES LABELS fuzz TIMEOUT 200)
vorlix_host_test(pcmcia_frontend_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frontend_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${VORLIX_ROOT}/sys/dev/pcmcia/com_pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/wdc_pcmcia.cc ${PCMCIA_MODELS}
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(pcmcia_frontend_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)
vorlix_host_test(aic_pcmcia_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/aic_pcmcia_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL} ${VORLIX_ROOT}/sys/dev/pcmcia/aic_pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/ic/aic6360.cc ${VORLIX_ROOT}/tests/host/dev/ic/aic_scsipi_fake.cc
  ${PCMCIA_MODELS}
  LIBS sysctl_engine vxclock kernsupport)
target_include_directories(aic_pcmcia_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim)

# The Ethernet front ends over the bus, the 82365 model and the card kinds, with the real
# chip cores, the MII layer and its PHY drivers.
vorlix_host_test(net_pcmcia_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_pcmcia_test.cc ${CMAKE_CURRENT_LIST_DIR}/pcmcia_world.cc
  ${PCMCIA_KERNEL}
  ${VORLIX_ROOT}/sys/dev/pcmcia/if_ne_pcmcia.cc ${VORLIX_ROOT}/sys/dev/pcmcia/if_sm_pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/pcmcia/if_mbe_pcmcia.cc ${VORLIX_ROOT}/sys/dev/pcmcia/if_ep_pcmcia.cc
  ${VORLIX_ROOT}/sys/dev/ic/dp8390.cc ${VORLIX_ROOT}/sys/dev/ic/ne2000.cc
  ${VORLIX_ROOT}/sys/dev/ic/rtl80x9.cc ${VORLIX_ROOT}/sys/dev/ic/dl10019.cc
  ${VORLIX_ROOT}/sys/dev/ic/ax88190.cc ${VORLIX_ROOT}/sys/dev/ic/smc91cxx.cc
  ${VORLIX_ROOT}/sys/dev/ic/mb86960.cc ${VORLIX_ROOT}/sys/dev/ic/elink3.cc
  ${VORLIX_ROOT}/sys/kern/subr_humanize.cc
  ${VORLIX_ROOT}/sys/dev/mii/mii.cc ${VORLIX_ROOT}/sys/dev/mii/mii_knowndevs.cc
  ${VORLIX_ROOT}/sys/dev/mii/mii_bitbang.cc ${VORLIX_ROOT}/sys/dev/mii/mii_physubr.cc
  ${VORLIX_ROOT}/sys/dev/mii/ukphy.cc ${VORLIX_ROOT}/sys/dev/mii/qsphy.cc
  ${VORLIX_ROOT}/sys/net/if_ethersubr.cc ${VORLIX_ROOT}/sys/net/if_vlan.cc
  ${VORLIX_ROOT}/sys/net/if.cc ${VORLIX_ROOT}/sys/net/pfil.cc ${VORLIX_ROOT}/sys/net/if_ioctl.cc
  ${VORLIX_ROOT}/sys/net/if_loop.cc ${VORLIX_ROOT}/sys/net/if_media.cc
  ${VORLIX_ROOT}/sys/net/netisr_fallback.cc ${VORLIX_ROOT}/sys/net/route_fallback.cc
  ${VORLIX_ROOT}/tests/common/inet6_absent.cc
  ${PCMCIA_MODELS} ${VORLIX_ROOT}/sim/dev/pccard_net.cc ${VORLIX_ROOT}/sim/dev/ne2000.cc
  ${VORLIX_ROOT}/sim/dev/smc91cxx.cc ${VORLIX_ROOT}/sim/dev/mb86960.cc
  ${VORLIX_ROOT}/sim/dev/elink3.cc ${VORLIX_ROOT}/sim/dev/mii_phy.cc
  LIBS vxmbuf sysctl_engine vxclock kernsupport)
target_include_directories(net_pcmcia_test PRIVATE ${VORLIX_ROOT} ${VORLIX_ROOT}/sim
  ${VORLIX_ROOT}/tests/host/machine ${VORLIX_ROOT}/tests/host/kern)
target_link_options(net_pcmcia_test PRIVATE
  -Wl,--wrap=_ZN2vx20pool_cache_get_paddrEPNS_10pool_cacheEiPm
  -Wl,--wrap=_ZN2vx6mallocEmPNS_11malloc_typeEi -Wl,--wrap=_ZN2vx4freeEPvPNS_11malloc_typeE)

set(pccard_netaddr_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz-runs/pccard_netaddr)
file(MAKE_DIRECTORY ${pccard_netaddr_fuzz_dir})
add_test(NAME fuzz_pccard_netaddr
  COMMAND bash -c "rm -rf seeds && python3 ${VORLIX_ROOT}/tests/fuzz/pccard_netaddr-seeds.py seeds && bash ${VORLIX_ROOT}/tests/fuzz/run-fuzz.sh ${VORLIX_FUZZ_DIR}/pccard_netaddr_fuzz seeds 20 -max_len=8192"
  WORKING_DIRECTORY ${pccard_netaddr_fuzz_dir})
set_tests_properties(fuzz_pccard_netaddr PROPERTIES LABELS fuzz TIMEOUT 200)
