# The MIDI stub layer, and the sequencer as this system configures it: no MIDI units.
vorlix_host_test(midi_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/midi_test.cc ${CMAKE_CURRENT_LIST_DIR}/rnd_dev_fakes.cc
    ${VORLIX_ROOT}/sys/dev/midi.cc ${VORLIX_ROOT}/sys/dev/sequencer.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS vxclock vxsubr kernsupport)
