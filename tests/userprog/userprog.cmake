# The test programs, built with the MIPS cross compiler: freestanding, static, a crt0 and
# system-call stubs generated from the kernel's table, the explicit program headers of
# link.ld (link-interp.ld with PT_PHDR and PT_INTERP); each is checked with readelf, then
# embedded as bytes in
# ${USERPROG_DIR}/userprog_images.h. Needs USERPROG_CC, USERPROG_READELF, USERPROG_DIR.
set(_up ${VORLIX_ROOT}/tests/userprog)
set(USERPROG_BASE_FLAGS -march=mips3 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float
  -ffreestanding -nostdlib -O2 -Wl,--build-id=none -Wl,-z,max-page-size=0x1000)
file(MAKE_DIRECTORY ${USERPROG_DIR})
add_custom_command(OUTPUT ${USERPROG_DIR}/stubs.S
  COMMAND python3 ${_up}/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc > ${USERPROG_DIR}/stubs.S
  DEPENDS ${_up}/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc)
# userprog_program(NAME LDSCRIPT flags-and-sources...): one static program, checked.
function(userprog_program name ldscript)
  add_custom_command(OUTPUT ${USERPROG_DIR}/${name}
    COMMAND ${USERPROG_CC} ${USERPROG_BASE_FLAGS} -static -T ${ldscript} -o ${USERPROG_DIR}/${name}
      ${ARGN}
    COMMAND bash ${_up}/check.sh ${USERPROG_READELF} ${USERPROG_DIR}/${name}
    DEPENDS ${_up}/crt0.S ${USERPROG_DIR}/stubs.S ${_up}/chk.c ${_up}/fsops.c ${_up}/interp.S ${ldscript}
      ${_up}/check.sh)
endfunction()
userprog_program(chk ${_up}/link.ld ${_up}/crt0.S ${USERPROG_DIR}/stubs.S ${_up}/chk.c)
userprog_program(chkld ${_up}/link-interp.ld -DVARIANT_INTERP ${_up}/crt0.S ${_up}/interp.S
  ${USERPROG_DIR}/stubs.S ${_up}/chk.c)
userprog_program(chks ${_up}/link.ld -DVARIANT_SCRIPT ${_up}/crt0.S ${USERPROG_DIR}/stubs.S
  ${_up}/chk.c)
userprog_program(fsops ${_up}/link.ld ${_up}/crt0.S ${USERPROG_DIR}/stubs.S ${_up}/fsops.c)
# The interpreter: a shared object linked at 0 without relocations (two PT_LOAD, no note).
add_custom_command(OUTPUT ${USERPROG_DIR}/ld
  COMMAND ${USERPROG_CC} ${USERPROG_BASE_FLAGS} -shared -Wl,--no-dynamic-linker
    -T ${_up}/ld.ld -o ${USERPROG_DIR}/ld ${_up}/ld.S
  COMMAND bash ${_up}/check.sh ${USERPROG_READELF} ${USERPROG_DIR}/ld interpreter
  DEPENDS ${_up}/ld.S ${_up}/ld.ld ${_up}/check.sh)
add_custom_command(OUTPUT ${USERPROG_DIR}/userprog_images.h
  COMMAND python3 ${_up}/embed.py chk=${USERPROG_DIR}/chk chkld=${USERPROG_DIR}/chkld
    chks=${USERPROG_DIR}/chks ld=${USERPROG_DIR}/ld fsops=${USERPROG_DIR}/fsops
    > ${USERPROG_DIR}/userprog_images.h
  DEPENDS ${_up}/embed.py ${USERPROG_DIR}/chk ${USERPROG_DIR}/chkld ${USERPROG_DIR}/chks
    ${USERPROG_DIR}/ld ${USERPROG_DIR}/fsops)
