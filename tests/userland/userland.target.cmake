# The test root's programs, built with the MIPS cross compiler on the runtime of
# tests/userprog (its stubs and number header generated from the kernel's table):
# /sbin/init, the runner, and the suite's programs; plus a program cut short for the exec
# refusal. They go to ${CMAKE_BINARY_DIR}/userland, where the host build's root image
# recipe takes them.
set(_ul ${VORLIX_ROOT}/tests/userland)
set(_up ${VORLIX_ROOT}/tests/userprog)
set(USERLAND_DIR ${CMAKE_BINARY_DIR}/userland)
file(MAKE_DIRECTORY ${USERLAND_DIR})
find_program(USERLAND_READELF ${VORLIX_CROSS_PREFIX}readelf REQUIRED)
add_custom_command(OUTPUT ${USERLAND_DIR}/usys.h
  COMMAND python3 ${_up}/gen_stubs.py --header ${VORLIX_ROOT}/sys/kern/init_sysent.cc
    > ${USERLAND_DIR}/usys.h
  DEPENDS ${_up}/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc)
add_custom_command(OUTPUT ${USERLAND_DIR}/ustubs.S
  COMMAND python3 ${_up}/gen_stubs.py --errno ${VORLIX_ROOT}/sys/kern/init_sysent.cc
    > ${USERLAND_DIR}/ustubs.S
  DEPENDS ${_up}/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc)
# Loops are never turned into calls of memset or memcpy, which the runtime itself defines.
set(USERLAND_FLAGS -march=mips3 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float
  -ffreestanding -nostdlib -static -O2 -std=gnu11 -Wall -Wextra -Werror
  -fno-tree-loop-distribute-patterns -fmacro-prefix-map=${VORLIX_ROOT}/= -Wl,--build-id=none -Wl,-z,max-page-size=0x1000
  -I${_up} -I${_ul} -I${USERLAND_DIR})
set(_rt ${_up}/ucrt0.S ${USERLAND_DIR}/ustubs.S ${_up}/libu.c ${_up}/fmt.c)
set(_rt_deps ${_rt} ${_up}/u.h ${_up}/fmt.h ${USERLAND_DIR}/usys.h ${_up}/link.ld
  ${_up}/check.sh)
set(USERLAND_PROGRAMS)
foreach(p init procs files execs signals descs console mems tree fmaps filler swapinfo disks traces acts memfs ifaces capture rtsock routes oldtty
    ethwire netcfg ping4 arps vlans udpx tcpx tcpd isofs pseudofs oldcalls msdos nfsmnt nfsserv nqclientd kerbauth ntfs keys filt
    ip6cfg ndp6 sock6x tcp6x tunnels serialnet cardping)
  set(extra)
  if(p STREQUAL init)
    set(extra ${_ul}/runlist.c)
  elseif(p MATCHES "^(msdos|ntfs)$")
    set(extra ${_ul}/manifest.c)
  elseif(p MATCHES "^(files|tree|fmaps)$")
    # They work in /tmp or in the directory their argument names.
    set(extra ${_ul}/workdir.c)
  elseif(p MATCHES "^(capture|ethwire|netcfg|ping4|arps|vlans|udpx|tcpx|tcpd|nfsmnt|nfsserv|keys|serialnet|cardping)$")
    # The wire programs of the tests/net harness.
    set(extra ${_ul}/netlib.c)
  elseif(p STREQUAL filt)
    # Its router mode is the board of the tests/net filter cases.
    set(extra ${_ul}/netlib.c ${_ul}/filt_router.c ${_ul}/filt_nat.c)
  elseif(p MATCHES "^(ip6cfg|ndp6|sock6x|tcp6x|tunnels)$")
    # The IPv6 wire programs.
    set(extra ${_ul}/netlib.c ${_ul}/net6.c)
  endif()
  add_custom_command(OUTPUT ${USERLAND_DIR}/${p}
    COMMAND ${CMAKE_C_COMPILER} ${USERLAND_FLAGS} -T ${_up}/link.ld -o ${USERLAND_DIR}/${p}
      ${_rt} ${extra} ${_ul}/${p}.c
    COMMAND bash ${_up}/check.sh ${USERLAND_READELF} ${USERLAND_DIR}/${p}
    DEPENDS ${_rt_deps} ${extra} ${_ul}/runlist.h ${_ul}/netlib.h ${_ul}/net6.h ${_ul}/manifest.h ${_ul}/tree_want.h ${_ul}/workdir.h ${_ul}/tarvex_user.h ${_ul}/${p}.c)
  list(APPEND USERLAND_PROGRAMS ${USERLAND_DIR}/${p})
endforeach()
# An ELF file cut inside its program headers.
add_custom_command(OUTPUT ${USERLAND_DIR}/truncated
  COMMAND head -c 80 ${USERLAND_DIR}/procs > ${USERLAND_DIR}/truncated
  DEPENDS ${USERLAND_DIR}/procs)
add_custom_target(userland_programs ALL DEPENDS ${USERLAND_PROGRAMS} ${USERLAND_DIR}/truncated)
# init, procs, signals, descs and mems, embedded in the test image, whose user_suite case
# runs them; tree, which the file-system case runs on the RAM test disk.
add_custom_command(OUTPUT ${USERLAND_DIR}/userland_images.h
  COMMAND python3 ${_up}/embed.py --namespace userland procs=${USERLAND_DIR}/procs
    signals=${USERLAND_DIR}/signals descs=${USERLAND_DIR}/descs init=${USERLAND_DIR}/init
    mems=${USERLAND_DIR}/mems tree=${USERLAND_DIR}/tree > ${USERLAND_DIR}/userland_images.h
  DEPENDS ${_up}/embed.py ${USERLAND_DIR}/procs ${USERLAND_DIR}/signals ${USERLAND_DIR}/descs
    ${USERLAND_DIR}/init ${USERLAND_DIR}/mems ${USERLAND_DIR}/tree)
add_custom_target(userland_images DEPENDS ${USERLAND_DIR}/userland_images.h)
add_dependencies(vorlix-P5064-test userland_images)
target_include_directories(vorlix-P5064-test PRIVATE ${USERLAND_DIR})
# The paging image's harness processes and its swapctl program.
if(TARGET vorlix-P5064-paging)
  add_custom_command(OUTPUT ${USERLAND_DIR}/paging_images.h
    COMMAND python3 ${_up}/embed.py --namespace paging_progs filler=${USERLAND_DIR}/filler
      swapinfo=${USERLAND_DIR}/swapinfo > ${USERLAND_DIR}/paging_images.h
    DEPENDS ${_up}/embed.py ${USERLAND_DIR}/filler ${USERLAND_DIR}/swapinfo)
  add_custom_target(paging_images DEPENDS ${USERLAND_DIR}/paging_images.h)
  add_dependencies(vorlix-P5064-paging paging_images)
  target_include_directories(vorlix-P5064-paging PRIVATE ${USERLAND_DIR})
endif()
# The lkms program's module: kernel code in a relocatable object (long calls, since the
# module's text lies outside the kernel's 256 MB segment), embedded with the values of
# the kernel symbols it names as the P-5064 image has them.
find_program(USERLAND_NM ${VORLIX_CROSS_PREFIX}nm REQUIRED)
add_library(lkm_sysmod OBJECT ${_ul}/lkm/sysmod.cc)
vorlix_kernel_target(lkm_sysmod)
target_compile_options(lkm_sysmod PRIVATE -mlong-calls -g0)
add_custom_command(OUTPUT ${USERLAND_DIR}/lkm_module.h
  COMMAND python3 ${_ul}/lkm/gen_module.py ${USERLAND_NM} $<TARGET_OBJECTS:lkm_sysmod>
    $<TARGET_FILE:vorlix-P5064> > ${USERLAND_DIR}/lkm_module.h
  DEPENDS ${_ul}/lkm/gen_module.py lkm_sysmod $<TARGET_OBJECTS:lkm_sysmod> vorlix-P5064)
add_custom_command(OUTPUT ${USERLAND_DIR}/lkms
  COMMAND ${CMAKE_C_COMPILER} ${USERLAND_FLAGS} -T ${_up}/link.ld -o ${USERLAND_DIR}/lkms
    ${_rt} ${_ul}/lkms.c
  COMMAND bash ${_up}/check.sh ${USERLAND_READELF} ${USERLAND_DIR}/lkms
  DEPENDS ${_rt_deps} ${_ul}/lkms.c ${USERLAND_DIR}/lkm_module.h)
add_custom_target(userland_lkms ALL DEPENDS ${USERLAND_DIR}/lkms)
