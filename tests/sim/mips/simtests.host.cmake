# Runs each bare-metal simulator test program (tests/sim/mips/*.c, *.S) in deterministic
# mode; a program passes by returning to the monitor (exit status 0).
file(GLOB simtest_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.c ${CMAKE_CURRENT_LIST_DIR}/*.S)
foreach(src IN LISTS simtest_sources)
  get_filename_component(n ${src} NAME_WE)
  add_test(NAME sim_${n}
    COMMAND vorir-sim --deterministic --quiet --max-insns 200000000
      ${VORLIX_TARGET_DIR}/tests/sim/${n})
  set_tests_properties(sim_${n} PROPERTIES LABELS sim TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "FAIL|check failed")
endforeach()

# A program that never programs the console UART is seen on the console.
set_tests_properties(sim_fwstate PROPERTIES
  PASS_REGULAR_EXPRESSION "printed by a program that never programmed the UART[\r\n]+PASS")

# The same exception checks on a CPU without a floating-point unit.
add_test(NAME sim_exc_nofpu
  COMMAND vorir-sim --deterministic --quiet --no-fpu --max-insns 200000000
    ${VORLIX_TARGET_DIR}/tests/sim/exc)
set_tests_properties(sim_exc_nofpu PROPERTIES LABELS sim TIMEOUT 120
  FAIL_REGULAR_EXPRESSION "FAIL|check failed")

# The firmware's argument vector and environment in their default and raw forms.
function(simtest_fwargs name regex)
  add_test(NAME sim_fwargs_${name}
    COMMAND vorir-sim --deterministic --quiet --max-insns 50000000 ${ARGN}
      ${VORLIX_TARGET_DIR}/tests/sim/fwargs)
  set_tests_properties(sim_fwargs_${name} PROPERTIES LABELS sim TIMEOUT 60
    PASS_REGULAR_EXPRESSION "${regex}[\r\n]+end[\r\n]+PASS"
    FAIL_REGULAR_EXPRESSION "FAIL|check failed")
endfunction()
set(nl "[\r\n]+")
simtest_fwargs(default
  "argc=1${nl}argv\\[0\\]=[^\r\n]*/fwargs${nl}env memsize=64${nl}env ethaddr=00:50:64:00:00:01")
simtest_fwargs(options
  "argc=2${nl}argv\\[0\\]=[^\r\n]*/fwargs${nl}argv\\[1\\]=-sv${nl}env memsize=128${nl}env ethaddr=02:00:00:00:00:07${nl}env foo=bar"
  --memsize 128 --ethaddr 02:00:00:00:00:07 --boot-flags -sv --env foo=bar)
simtest_fwargs(replace
  "argc=1${nl}argv\\[0\\]=[^\r\n]*${nl}env memsize=32${nl}env ethaddr=00:50:64:00:00:01"
  --env memsize=32)
simtest_fwargs(raw
  "argc=3${nl}argv\\[0\\]=a${nl}argv\\[1\\]=b${nl}argv\\[2\\]=c d${nl}env memsize=0x4000000${nl}env ethaddr=00:11${nl}env ETHADDRX=1"
  --raw-arg a --raw-arg b "--raw-arg=c d" --raw-env memsize=0x4000000 --raw-env ethaddr=00:11
  --raw-env ETHADDRX=1)
simtest_fwargs(empty "argc=0" --raw-no-args --raw-no-env)

# How runs end: an early exception, a double fault and the instruction limit each stop
# with their status and a symbolised register dump.
set(sim_stop_dump "pc +[0-9a-f]+ <[^>]+>.*ra +[0-9a-f]+ <[^>]+>")
add_test(NAME sim_stop_early COMMAND vorir-sim --deterministic ${VORLIX_TARGET_DIR}/tests/sim/early)
set_tests_properties(sim_stop_early PROPERTIES LABELS sim WILL_FAIL ON)
add_test(NAME sim_stop_early_report COMMAND vorir-sim --deterministic ${VORLIX_TARGET_DIR}/tests/sim/early)
set_tests_properties(sim_stop_early_report PROPERTIES LABELS sim PASS_REGULAR_EXPRESSION
  "exception reached the monitor at bfc00380 \\(Sys, epc [0-9a-f]+, .*epc +[0-9a-f]+ <main")
add_test(NAME sim_stop_double_fault COMMAND vorir-sim --deterministic ${VORLIX_TARGET_DIR}/tests/sim/doublefault)
set_tests_properties(sim_stop_double_fault PROPERTIES LABELS sim PASS_REGULAR_EXPRESSION
  "double fault.*pc +80000180.*cause [0-9a-f]+ \\(RI\\).*epc [0-9a-f]+ <main")
add_test(NAME sim_stop_limit COMMAND vorir-sim --deterministic --max-insns 5000
  ${VORLIX_TARGET_DIR}/tests/sim/hello)
set_tests_properties(sim_stop_limit PROPERTIES LABELS sim PASS_REGULAR_EXPRESSION
  "instruction limit reached.*${sim_stop_dump}.*instructions 5000")

# Deterministic runs on the same input are identical, Count values included.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/echo.in "abc\nxyz.")
add_test(NAME sim_deterministic_echo COMMAND ${CMAKE_COMMAND}
  -DSIM=$<TARGET_FILE:vorir-sim> -DIMAGE=${VORLIX_TARGET_DIR}/tests/sim/echo
  -DINPUT=${CMAKE_CURRENT_BINARY_DIR}/echo.in -DOUT=${CMAKE_CURRENT_BINARY_DIR}/echo
  -P ${CMAKE_CURRENT_LIST_DIR}/twice.cmake)
set_tests_properties(sim_deterministic_echo PROPERTIES LABELS sim TIMEOUT 60)
