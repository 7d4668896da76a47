# What an Ethernet PC-Card says of its address: the CIS parser, the four front ends'
# address routines and the ne row walk.
vorlix_fuzz_target(pccard_netaddr_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/pccard_netaddr_fuzz.cc ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis.cc
    ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis_quirks.cc ${VORLIX_ROOT}/sys/dev/pcmcia/if_ne_pcmcia.cc
    ${VORLIX_ROOT}/sys/dev/pcmcia/if_sm_pcmcia.cc ${VORLIX_ROOT}/sys/dev/pcmcia/if_mbe_pcmcia.cc
    ${VORLIX_ROOT}/sys/dev/pcmcia/if_ep_pcmcia.cc
  INCLUDES ${VORLIX_ROOT}/tests/host/dev/pcmcia)
