# The sequencer over a fake MIDI layer (its encoding), and over the stub layer itself.
vorlix_host_test(sequencer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sequencer_test.cc
    ${CMAKE_CURRENT_LIST_DIR}/sequencer_fake_midi.cc ${CMAKE_CURRENT_LIST_DIR}/rnd_dev_fakes.cc
    ${VORLIX_ROOT}/sys/dev/sequencer.cc ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  LIBS vxclock vxsubr kernsupport)
