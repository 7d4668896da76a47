# The test programs, built with the MIPS cross compiler: freestanding, static, a crt0 and
# system-call stubs generated from the kernel's table, the explicit program headers of
# link.ld; each is checked for two PT_LOAD and the note, then embedded as bytes in
# ${USERPROG_DIR}/userprog_images.h. Needs USERPROG_CC, USERPROG_READELF, USERPROG_DIR.
set(_up ${VORLIX_ROOT}/tests/userprog)
set(USERPROG_FLAGS -march=mips3 -mabi=32 -EL -mno-abicalls -fno-pic -G0 -msoft-float
  -ffreestanding -nostdlib -static -O2 -Wl,--build-id=none -Wl,-z,max-page-size=0x1000
  -T ${_up}/link.ld)
file(MAKE_DIRECTORY ${USERPROG_DIR})
add_custom_command(OUTPUT ${USERPROG_DIR}/stubs.S
  COMMAND python3 ${_up}/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc > ${USERPROG_DIR}/stubs.S
  DEPENDS ${_up}/gen_stubs.py ${VORLIX_ROOT}/sys/kern/init_sysent.cc)
add_custom_command(OUTPUT ${USERPROG_DIR}/chk
  COMMAND ${USERPROG_CC} ${USERPROG_FLAGS} -o ${USERPROG_DIR}/chk ${_up}/crt0.S
    ${USERPROG_DIR}/stubs.S ${_up}/chk.c
  COMMAND bash ${_up}/check.sh ${USERPROG_READELF} ${USERPROG_DIR}/chk
  DEPENDS ${_up}/crt0.S ${USERPROG_DIR}/stubs.S ${_up}/chk.c ${_up}/link.ld ${_up}/check.sh)
add_custom_command(OUTPUT ${USERPROG_DIR}/userprog_images.h
  COMMAND python3 ${_up}/embed.py chk=${USERPROG_DIR}/chk > ${USERPROG_DIR}/userprog_images.h
  DEPENDS ${_up}/embed.py ${USERPROG_DIR}/chk)
