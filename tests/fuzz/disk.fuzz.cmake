# The disk label reader and the ATA drive's IDENTIFY data under libFuzzer: the
# kernel sources as the host tests compile them, over the host stand-in of the machine.
set(disk_fuzz_gen ${CMAKE_BINARY_DIR}/disk-fuzz-include)
file(MAKE_DIRECTORY ${disk_fuzz_gen})
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/mips/include ${disk_fuzz_gen}/machine SYMBOLIC)
file(CREATE_LINK ${VORLIX_ROOT}/sys/arch/vorir/include ${disk_fuzz_gen}/vorir SYMBOLIC)
set(disk_fuzz_includes ${VORLIX_ROOT}/sys ${disk_fuzz_gen} ${VORLIX_ROOT}/tests/host
  ${VORLIX_ROOT}/tests/host/machine)

file(GLOB disk_fuzz_standins ${VORLIX_ROOT}/tests/host/machine/*.cc)
add_library(disk_fuzz_machine STATIC ${disk_fuzz_standins}
  ${VORLIX_ROOT}/sys/arch/mips/mips/ipl.cc ${VORLIX_ROOT}/sys/kern/kern_lock.cc
  ${VORLIX_ROOT}/sys/kern/subr_disk.cc ${VORLIX_ROOT}/tests/host/kern/autoconf_fakes.cc)
target_include_directories(disk_fuzz_machine PUBLIC ${disk_fuzz_includes})
target_compile_definitions(disk_fuzz_machine PUBLIC VORLIX_HOST=1)
target_compile_options(disk_fuzz_machine PRIVATE -fsanitize=fuzzer-no-link,address,undefined
  -fno-sanitize-recover=undefined -g1 -gz -O1 -w)

vorlix_fuzz_target(disklabel_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/disklabel_fuzz.cc
    ${VORLIX_ROOT}/sys/arch/vorir/vorir/disksubr.cc
  INCLUDES ${disk_fuzz_includes}
  LIBS disk_fuzz_machine)
target_compile_definitions(disklabel_fuzz PRIVATE VORLIX_HOST=1)

vorlix_fuzz_target(ata_identify_fuzz
  SOURCES ${VORLIX_ROOT}/tests/fuzz/ata_identify_fuzz.cc ${VORLIX_ROOT}/sys/dev/ata/ata.cc
    ${VORLIX_ROOT}/sys/dev/ata/ata_modes.cc ${VORLIX_ROOT}/sys/kern/subr_pool.cc
    ${VORLIX_ROOT}/tests/host/kern/subr_fake_malloc.cc
  INCLUDES ${disk_fuzz_includes}
  LIBS disk_fuzz_machine)
target_compile_definitions(ata_identify_fuzz PRIVATE VORLIX_HOST=1)
