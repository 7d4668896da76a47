# The simulator's far-end script parser and runner take the files its user names.
vorlix_fuzz_target(sim_script_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/sim_script_fuzz.cc ${VORLIX_ROOT}/sim/board/serial_line.cc
    ${VORLIX_ROOT}/sim/board/console.cc
  INCLUDES ${VORLIX_ROOT}/sim)
