# The bench image: the P-5064 kernel with a main that times the kernel's hot paths
# (tools/kernel-bench.sh runs it). It shares the test image's start-up steps and helpers.
vorlix_kernel_shared(bench_shared ${VORLIX_ROOT}/tests/target/proc_test.cc
  ${VORLIX_ROOT}/tests/common/testwlan.cc)
vorlix_kernel_image(vorlix-P5064-bench CONFIG ${SYS}/arch/vorir/compile/P5064
  SOURCES ${VORLIX_ROOT}/tests/bench/bench_main.cc ${VORLIX_ROOT}/tests/bench/net_bench.cc
    ${VORLIX_ROOT}/tests/bench/ipsec_bench.cc ${VORLIX_ROOT}/tests/bench/gif_bench.cc
    ${VORLIX_ROOT}/tests/bench/nfs_bench.cc ${VORLIX_ROOT}/tests/bench/ip6_bench.cc
    ${VORLIX_ROOT}/tests/bench/wlan_bench.cc ${VORLIX_ROOT}/tests/bench/serial_bench.cc
    ${VORLIX_ROOT}/tests/bench/scsi_bench.cc
    ${bench_shared}
  LIBS board_p5064 kern)
target_include_directories(vorlix-P5064-bench PRIVATE ${VORLIX_ROOT}/tests/target
  ${VORLIX_ROOT}/tests/common)
# The builder's images of the board's file-system cases (tests/target/ffs_board.host.cmake):
# the reads' disk.
target_include_directories(vorlix-P5064-bench PRIVATE ${CMAKE_BINARY_DIR}/ffs-board)
