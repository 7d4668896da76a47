#!/usr/bin/env bash
# Checks on what the MIPS build produces.
#
#   check-image.sh image [--map FILE] ELF...
#       a kernel image: ELF32 little-endian MIPS, entry 0x80100000 at `start`, MIPS III
#       flags, statically linked, no constructor or destructor sections, nothing taken
#       from the compiler's runtime or a C library, and the ISA scan below.
#   check-image.sh isa FILE|DIR...
#       the ISA scan alone, over images, objects and archives (a directory stands for
#       every archive below it): no instruction beyond MIPS III.
#   check-image.sh user [--undefined LIST] OBJECT|ARCHIVE...
#       user-mode objects: every object (or archive member) relocatable ELF32 little-endian
#       MIPS, o32, MIPS III, position-independent, without constructor or destructor
#       sections, its undefined symbols all named in LIST (one a line, # comments) when
#       given; and the ISA scan.
#
# The disassembler runs with a superset ISA (mips:isa64r2) so that foreign instructions
# print under their own names; with the files' own ISA flag they would hide as .word.
# Exit status 0 when every check passes, 1 otherwise; each failure prints one line.
set -uo pipefail

prefix=${VORLIX_CROSS_PREFIX:-mipsel-linux-gnu-}
objdump=${prefix}objdump
readelf=${prefix}readelf
nm=${prefix}nm
here=$(cd "$(dirname "$0")" && pwd)
allow=$here/check-image-mips3.list

entry_want=0x80100000
failed=0

fail() {
	echo "check-image: $*" >&2
	failed=1
}

# The ISA scan of one file. The allow-list holds mnemonics; two operand forms of allowed
# mnemonics are MIPS IV or later as well: FP condition codes other than 0, and sync with
# a non-zero type. WAIT is accepted in mips_wait_idle alone, which runs only on CPUs
# whose table row says their WAIT works.
scan_isa() {
	local f=$1
	local out
	if ! out=$("$objdump" -d -M no-aliases -m mips:isa64r2 "$f" 2>&1); then
		fail "$f: objdump failed: $out"
		return
	fi
	local bad
	bad=$(printf '%s\n' "$out" | awk -F'\t' -v allowfile="$allow" '
		BEGIN {
			while ((getline line < allowfile) > 0) {
				sub(/#.*/, "", line)
				n = split(line, w, /[ \t]+/)
				for (i = 1; i <= n; i++)
					if (w[i] != "")
						ok[w[i]] = 1
			}
		}
		/^In archive / { member = ""; next }
		/:[ \t]+file format / {
			member = $0; sub(/:[ \t]+file format.*/, "", member)
			fmt = $0; sub(/.*file format[ \t]+/, "", fmt)
			if (fmt !~ /^elf32-(trad)?littlemips$/)
				printf "%s: file format %s, not 32-bit little-endian MIPS\n", member, fmt
			next
		}
		/^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ /, "", fn); sub(/:$/, "", fn); next }
		/^ *[0-9a-f]+:\t/ {
			addr = $1; gsub(/[ :]/, "", addr)
			m = $3; gsub(/[ ]+$/, "", m)
			ops = (NF >= 4) ? $4 : ""
			why = ""
			if (m == "")
				next
			insns++
			if (!(m in ok) && !(m == "wait" && fn == "<mips_wait_idle>"))
				why = "not MIPS III"
			else if (ops ~ /\$fcc[1-7]/)
				why = "condition code other than 0 (MIPS IV)"
			else if (m == "sync" && ops !~ /^[ \t]*(0x0|0)?[ \t]*$/)
				why = "sync with a type (MIPS32)"
			if (why != "")
				printf "%s %s+%s: %s %s (%s)\n", member, fn, addr, m, ops, why
		}
		END {
			if (insns == 0)
				print "no instructions disassembled"
		}')
	if [ -n "$bad" ]; then
		while IFS= read -r l; do
			fail "$f: $l"
		done <<<"$bad"
	fi
}

# The header checks images and user objects share: ELF32 little-endian MIPS of the given
# type, MIPS III, o32. Leaves the header's flags in elf_flags.
check_elf_header() {
	local name=$1 hdr=$2 type=$3 what=$4
	grep -q 'Class:[[:space:]]*ELF32$' <<<"$hdr" || fail "$name: not ELF32"
	grep -q 'Data:.*little endian' <<<"$hdr" || fail "$name: not little-endian"
	grep -q 'Machine:[[:space:]]*MIPS R3000' <<<"$hdr" || fail "$name: not a MIPS file"
	grep -q "Type:[[:space:]]*$type" <<<"$hdr" || fail "$name: not $what"
	elf_flags=$(sed -n 's/.*Flags:[[:space:]]*//p' <<<"$hdr")
	grep -qw 'mips3' <<<"$elf_flags" || fail "$name: flags '$elf_flags' do not say mips3"
	grep -qw 'o32' <<<"$elf_flags" || fail "$name: flags '$elf_flags' do not say o32"
}

check_image() {
	local f=$1 map=$2
	local hdr sections syms
	if ! hdr=$("$readelf" -h "$f" 2>&1); then
		fail "$f: not an ELF file"
		return
	fi
	check_elf_header "$f" "$hdr" EXEC "an executable"
	local entry
	entry=$(sed -n 's/.*Entry point address:[[:space:]]*//p' <<<"$hdr")
	[ "$((entry))" -eq "$((entry_want))" ] || fail "$f: entry $entry, not $entry_want"
	grep -qwE 'pic|cpic' <<<"$elf_flags" && fail "$f: position-independent code ($elf_flags)"

	syms=$("$nm" "$f" 2>&1)
	local start
	start=$(awk '$3 == "start" { print $1 }' <<<"$syms")
	if [ -z "$start" ]; then
		fail "$f: no symbol start"
	elif [ "$((16#${start: -8}))" -ne "$((entry_want))" ]; then
		fail "$f: start at 0x$start, not $entry_want"
	fi

	sections=$("$readelf" -S -W "$f" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
	local s
	for s in .ctors .dtors .init_array .fini_array .preinit_array .init .fini \
	    .interp .dynamic .dynsym .got.plt .plt .eh_frame .gcc_except_table; do
		grep -qxF -- "$s" <<<"$sections" && fail "$f: has section $s"
	done

	# Link sets: placed by the linker script in .link_sets, none left for the linker's
	# defaults to place, and wholly below edata (the start-up clears from there up).
	for s in $(grep '^link_set_' <<<"$sections" || true); do
		fail "$f: link set section $s not placed by the linker script"
	done
	local edata
	edata=$(awk '$3 == "edata" { print $1 }' <<<"$syms")
	if grep -q ' __start_link_set_' <<<"$syms"; then
		if [ -z "$edata" ]; then
			fail "$f: no symbol edata"
		else
			local addr name
			while read -r addr _ name; do
				[ "$((16#${addr: -8}))" -le "$((16#${edata: -8}))" ] ||
				    fail "$f: $name at 0x${addr: -8}, above edata 0x${edata: -8}"
			done < <(grep -E ' __(start|stop)_link_set_' <<<"$syms")
		fi
	fi

	local undef
	undef=$("$nm" -u "$f")
	[ -z "$undef" ] || fail "$f: undefined symbols: $(tr '\n' ' ' <<<"$undef")"

	# Symbols only a compiler runtime or a C library would bring.
	local foreign
	foreign=$(awk '{ print $NF }' <<<"$syms" | grep -E \
	    '^(__libc_|_IO_|__errno_location$|_Unwind_|__gcc_personality|__gxx_personality|__cxa_|__dso_handle$|_start$|_init$|_fini$|__register_frame|__deregister_frame|__stack_chk_|atexit$|__libgcc|__(add|sub|mul|div|neg|cmp|eq|ne|lt|le|gt|ge|unord)[sdt]f[23]$|__float(un)?[sd]i[sdt]f$|__fix(uns)?[sdt]f[sd]i$|__extendsfdf2$|__truncdfsf2$|__mips16_)' || true)
	[ -z "$foreign" ] || fail "$f: runtime or C-library symbols: $(tr '\n' ' ' <<<"$foreign")"

	if [ -n "$map" ]; then
		if [ ! -f "$map" ]; then
			fail "$map: link map missing"
		else
			local loaded
			loaded=$(grep -E '^(LOAD |[^ ].*\.a\()' "$map" | grep -E \
			    '(^LOAD /usr/|/usr/lib|/usr/mipsel|libgcc|libc\.a|libc_nonshared|libstdc\+\+|libsupc\+\+|libm\.a|crt[0-9a-z]*\.o)' || true)
			[ -z "$loaded" ] || fail "$f: linked from the system: $(tr '\n' ' ' <<<"$loaded")"
		fi
	fi

	scan_isa "$f"
}

# The checks of one user-mode object; name is how failures call it.
check_user_object() {
	local o=$1 name=$2 undef_list=$3
	local hdr
	if ! hdr=$("$readelf" -h "$o" 2>&1); then
		fail "$name: not an ELF file"
		return
	fi
	check_elf_header "$name" "$hdr" REL "a relocatable object"
	grep -qwE 'pic|cpic' <<<"$elf_flags" || fail "$name: not position-independent ($elf_flags)"

	local sections s
	sections=$("$readelf" -S -W "$o" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')
	for s in .ctors .dtors .init_array .fini_array .preinit_array .init .fini; do
		grep -qxF -- "$s" <<<"$sections" && fail "$name: has section $s"
	done

	if [ -n "$undef_list" ]; then
		local allowed sym
		allowed=$(sed 's/#.*//' "$undef_list" | tr -s ' \t' '\n\n' | grep -v '^$')
		for sym in $("$nm" -u "$o" | awk '{ print $NF }'); do
			grep -qxF -- "$sym" <<<"$allowed" || fail "$name: undefined symbol $sym not in $(basename "$undef_list")"
		done
	fi
}

check_user() {
	local f=$1 undef_list=$2
	if [ "$(head -c 7 "$f")" = '!<arch>' ]; then
		local tmp m abs
		abs=$(realpath "$f")
		tmp=$(mktemp -d)
		(cd "$tmp" && "${prefix}ar" x "$abs")
		for m in "$tmp"/*; do
			check_user_object "$m" "$f($(basename "$m"))" "$undef_list"
		done
		rm -rf "$tmp"
	else
		check_user_object "$f" "$f" "$undef_list"
	fi
	scan_isa "$f"
}

mode=${1:-}
shift || true
case "$mode" in
image)
	map=""
	if [ "${1:-}" = "--map" ]; then
		map=$2
		shift 2
	fi
	[ $# -gt 0 ] || { echo "usage: $0 image [--map FILE] ELF..." >&2; exit 2; }
	for f in "$@"; do
		if [ ! -f "$f" ]; then
			fail "$f: missing (is the target build done?)"
			continue
		fi
		check_image "$f" "$map"
	done
	;;
isa)
	[ $# -gt 0 ] || { echo "usage: $0 isa FILE|DIR..." >&2; exit 2; }
	for f in "$@"; do
		if [ -d "$f" ]; then
			mapfile -t archives < <(find "$f" -name '*.a' -not -path '*/CMakeFiles/*' | sort)
			[ "${#archives[@]}" -gt 0 ] || fail "$f: no archives (is the target build done?)"
			for a in "${archives[@]}"; do
				scan_isa "$a"
			done
		elif [ -f "$f" ]; then
			scan_isa "$f"
		else
			fail "$f: missing (is the target build done?)"
		fi
	done
	;;
user)
	undef_list=""
	if [ "${1:-}" = "--undefined" ]; then
		undef_list=$2
		shift 2
		[ -f "$undef_list" ] || { echo "check-image: $undef_list: no such list" >&2; exit 2; }
	fi
	[ $# -gt 0 ] || { echo "usage: $0 user [--undefined LIST] OBJECT|ARCHIVE..." >&2; exit 2; }
	for f in "$@"; do
		if [ ! -f "$f" ]; then
			fail "$f: missing (is the target build done?)"
			continue
		fi
		check_user "$f" "$undef_list"
	done
	;;
*)
	echo "usage: $0 image [--map FILE] ELF... | isa FILE|DIR... | user [--undefined LIST] FILE..." >&2
	exit 2
	;;
esac

[ "$failed" -eq 0 ] && echo "check-image: $mode: ok ($*)"
exit "$failed"
