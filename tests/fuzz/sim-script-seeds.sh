#!/usr/bin/env bash
# Far-end script seeds: a script, then \x01 and what the UART sends.
set -euo pipefail
out=$1
mkdir -p "$out"
printf 'expect login:\nsend root\\n\n# a comment\nexpect # \nbreak\nwait 100\nsend \\x41\\t\\\\\n\x01login: # ' > "$out/login"
printf 'send \\0\\r\\n\nwait 0\nexpect ab\nexpect ab\n\x01xxabyab' > "$out/repeat"
printf 'expect\nsend \\q\nwait -1\n\x01' > "$out/errors"
