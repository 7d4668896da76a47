#!/usr/bin/env bash
# Seeds of lockf_fuzz: lockf-seeds.sh DIR. Each 12-byte record is {owner, operation and
# flags, type, whence, start selector, start, length selector, length, size, 3 spare}.
set -euo pipefail
dir=$1
mkdir -p "$dir"
# Owner 0 sets [0, 99] write, then [50, 149] read; owner 1 asks; owner 0 unlocks [40, 59].
printf '\x00\x00\x03\x00\x03\x00\x03\x64\x00\x00\x00\x00' > "$dir/write-then-read"
printf '\x00\x00\x03\x00\x03\x00\x03\x64\x00\x00\x00\x00\x00\x00\x01\x00\x03\x05\x03\x64\x00\x00\x00\x00\x01\x02\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00' > "$dir/get"
# Extreme starts and lengths, whence 2 with a large size.
printf '\x00\x08\x03\x02\x01\x05\x01\x05\x00\x00\x00\x00\x02\x00\x01\x00\x01\x00\x02\x00\x00\x00\x00\x00' > "$dir/extremes"
