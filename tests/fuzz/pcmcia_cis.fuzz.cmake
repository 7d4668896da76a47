# A card's CIS (attribute and common memory) through the walk and the parser.
vorlix_fuzz_target(pcmcia_cis_fuzz KERNEL
  SOURCES ${VORLIX_ROOT}/tests/fuzz/pcmcia_cis_fuzz.cc ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis.cc
    ${VORLIX_ROOT}/sys/dev/pcmcia/pcmcia_cis_quirks.cc
  INCLUDES ${VORLIX_ROOT}/tests/host/dev/pcmcia)
