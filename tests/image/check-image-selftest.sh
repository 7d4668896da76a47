#!/usr/bin/env bash
# Proves tools/check-image.sh: builds a small file with a known fault (or none) and
# asserts that the checker rejects it, naming the fault (or accepts it).
#
#   check-image-selftest.sh CASE     (the cases are listed in image.host.cmake)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check=$here/../../tools/check-image.sh
prefix=${VORLIX_CROSS_PREFIX:-mipsel-linux-gnu-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# assemble ISA FILE.o LINES...: one instruction per argument, in .text after `start`.
assemble() {
	local isa=$1 out=$2
	shift 2
	{
		printf '\t.set noreorder\n\t.text\n\t.globl start\nstart:\n'
		printf '\t%s\n' "$@"
	} >"${out%.o}.S"
	"${prefix}as" -march="$isa" -mabi=32 -EL -o "$out" "${out%.o}.S"
}

# link OBJ ELF [ld options]: a static image at 0x80100000 entered at start.
link() {
	local obj=$1 out=$2
	shift 2
	"${prefix}ld" -EL -static -nostdlib -Ttext=0x80100000 -e start "$@" -o "$out" "$obj"
}

# expect accept|reject PATTERN -- checker arguments
expect() {
	local want=$1 pattern=$2
	shift 3
	local out rc=0
	out=$(bash "$check" "$@" 2>&1) || rc=$?
	printf '%s\n' "$out"
	if [ "$want" = accept ]; then
		[ "$rc" -eq 0 ] || { echo "selftest: expected the checker to accept" >&2; exit 1; }
	else
		[ "$rc" -eq 1 ] || { echo "selftest: expected the checker to reject (status $rc)" >&2; exit 1; }
		grep -qE -- "$pattern" <<<"$out" || { echo "selftest: rejection does not mention /$pattern/" >&2; exit 1; }
	fi
}

# A spread of MIPS III: 64-bit operations, LL/SC, CP0 and TLB, FP on condition code 0.
clean=(
	'addiu $2,$3,4' 'daddu $2,$3,$4' 'dsll32 $2,$3,4' 'dsrav $2,$3,$4' 'ld $2,0($4)'
	'sd $2,8($4)' 'ldl $2,0($4)' 'll $2,0($4)' 'sc $2,0($4)' 'lld $2,0($4)' 'scd $2,0($4)'
	'mult $2,$3' 'ddivu $0,$2,$3' 'mfhi $2' 'teq $2,$0,7' 'break 7' 'syscall' 'sync'
	'mfc0 $2,$12' 'dmtc0 $2,$14' 'tlbp' 'tlbwi' 'tlbwr' 'tlbr' 'cache 0x14,0($4)'
	'eret' 'lwc1 $f0,0($4)' 'sdc1 $f2,0($4)' 'c.eq.d $f0,$f2' 'bc1t start' 'nop'
	'cvt.d.l $f0,$f2' 'beql $2,$3,start' 'nop' 'jalr $25' 'nop' 'jr $31' 'nop')

case "${1:-}" in
isa_clean)
	assemble mips3 clean.o "${clean[@]}"
	expect accept '' -- isa clean.o ;;
isa_mips32r2_seb)
	assemble mips32r2 bad.o 'seb $2,$3'
	expect reject 'seb .*not MIPS III' -- isa bad.o ;;
isa_mips32r2_ext)
	assemble mips32r2 bad.o 'ext $2,$3,4,8'
	expect reject 'ext .*not MIPS III' -- isa bad.o ;;
isa_mips32r2_wsbh)
	assemble mips32r2 bad.o 'wsbh $2,$3'
	expect reject 'wsbh .*not MIPS III' -- isa bad.o ;;
isa_mips32_clz)
	assemble mips32 bad.o 'clz $2,$3'
	expect reject 'clz .*not MIPS III' -- isa bad.o ;;
isa_mips32_mul)
	assemble mips32 bad.o 'mul $2,$3,$4'
	expect reject 'mul .*not MIPS III' -- isa bad.o ;;
isa_mips4_movn)
	assemble mips4 bad.o 'movn $2,$3,$4'
	expect reject 'movn .*not MIPS III' -- isa bad.o ;;
isa_mips4_movz)
	assemble mips4 bad.o 'movz $2,$3,$4'
	expect reject 'movz .*not MIPS III' -- isa bad.o ;;
isa_mips4_pref)
	assemble mips4 bad.o 'pref 0,0($4)'
	expect reject 'pref .*not MIPS III' -- isa bad.o ;;
isa_mips4_fcc)
	assemble mips4 bad.o 'c.lt.s $fcc3,$f0,$f2'
	expect reject 'c\.lt\.s .*condition code' -- isa bad.o ;;
isa_fcc_in_branch_target)
	# A branch whose target address reads ...fcc4 names no condition code.
	assemble mips3 img.o 'b target' 'nop' '.org 0xfcc4' 'target: jr $31' 'nop'
	link img.o img
	expect accept '' -- isa img ;;
isa_mips4_madd_s)
	assemble mips4 bad.o 'madd.s $f0,$f2,$f4,$f6'
	expect reject 'madd\.s .*not MIPS III' -- isa bad.o ;;
isa_archive_member)
	# One bad member among clean ones: the scan covers every member of an archive.
	assemble mips3 a.o "${clean[@]}"
	assemble mips32r2 b.o 'nop' 'seb $2,$3'
	assemble mips3 c.o 'nop'
	"${prefix}ar" rcs lib.a a.o b.o c.o
	expect reject 'b\.o .*seb' -- isa lib.a ;;
isa_archive_dir)
	assemble mips4 b.o 'movz $2,$3,$4'
	mkdir -p sub && "${prefix}ar" rcs sub/libx.a b.o
	expect reject 'movz' -- isa . ;;
isa_not_mips)
	printf 'int f(int x) { return x + 1; }\n' >f.c
	cc -c f.c -o f.o
	expect reject 'not 32-bit little-endian MIPS' -- isa f.o ;;
image_clean)
	assemble mips3 img.o "${clean[@]}"
	link img.o img
	expect accept '' -- image img ;;
image_entry)
	assemble mips3 img.o 'jr $31' 'nop'
	"${prefix}ld" -EL -static -nostdlib -Ttext=0x80200000 -e start -o img img.o
	expect reject 'entry 0x80200000' -- image img ;;
image_ctors)
	# The default linker script would fold .ctors into .init_array; this one keeps it.
	assemble mips3 img.o 'jr $31' 'nop'
	printf '\t.section .ctors,"aw"\n\t.word start\n' >>img.S
	"${prefix}as" -march=mips3 -mabi=32 -EL -o img.o img.S
	printf 'ENTRY(start) SECTIONS { . = 0x80100000; .text : { *(.text) } .ctors : { *(.ctors) } }\n' >img.ld
	"${prefix}ld" -EL -static -nostdlib -T img.ld -o img img.o
	expect reject 'section \.ctors' -- image img ;;
image_init_array)
	assemble mips3 img.o 'jr $31' 'nop'
	printf '\t.section .init_array,"aw"\n\t.word start\n' >>img.S
	"${prefix}as" -march=mips3 -mabi=32 -EL -o img.o img.S
	link img.o img
	expect reject 'section \.init_array' -- image img ;;
image_mips4_flags)
	assemble mips4 img.o 'jr $31' 'nop'
	link img.o img
	expect reject 'do not say mips3' -- image img ;;
image_libgcc_in_map)
	assemble mips3 img.o 'jr $31' 'nop'
	link img.o img
	printf 'LOAD /usr/lib/gcc-cross/mipsel-linux-gnu/12/libgcc.a\n' >img.map
	expect reject 'linked from the system' -- image --map img.map img ;;
image_runtime_symbol)
	assemble mips3 img.o 'jr $31' 'nop'
	printf '\t.globl __cxa_atexit\n__cxa_atexit:\n\tjr $31\n\tnop\n' >>img.S
	"${prefix}as" -march=mips3 -mabi=32 -EL -o img.o img.S
	link img.o img
	expect reject 'runtime or C-library symbols: __cxa_atexit' -- image img ;;
user_clean)
	printf 'extern int g(int);\nint f(int x) { return g(x) + 1; }\n' >u.c
	"${prefix}gcc" -c -march=mips3 -mabi=32 -EL -mabicalls -fPIC -O2 -o u.o u.c
	printf '_gp_disp g\n' >u.list
	"${prefix}ar" rcs libu.a u.o
	expect accept '' -- user --undefined u.list u.o libu.a ;;
user_not_pic)
	printf 'int f(int x) { return x + 1; }\n' >u.c
	"${prefix}gcc" -c -march=mips3 -mabi=32 -EL -mno-abicalls -fno-pic -O2 -o u.o u.c
	"${prefix}ar" rcs libu.a u.o
	expect reject 'libu\.a\(u\.o\): not position-independent' -- user libu.a ;;
user_undefined)
	printf 'extern int g(int), h(int);\nint f(int x) { return g(x) + h(x); }\n' >u.c
	"${prefix}gcc" -c -march=mips3 -mabi=32 -EL -mabicalls -fPIC -O2 -o u.o u.c
	printf '_gp_disp g # h is not allowed\n' >u.list
	expect reject 'undefined symbol h not in u\.list' -- user --undefined u.list u.o ;;
user_executable)
	assemble mips3 img.o 'jr $31' 'nop'
	link img.o img
	expect reject 'not a relocatable object' -- user img ;;
*)
	echo "usage: $0 CASE" >&2
	exit 2 ;;
esac
