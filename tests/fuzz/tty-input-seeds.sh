#!/usr/bin/env bash
# Terminal input seeds: eight bytes of settings, then line input with editing, signals,
# flow control, errors (0xfd prefix) and mode switches (0xfe prefix).
set -euo pipefail
out=$1
mkdir -p "$out"
# canonical with echo, erase and kill; ICRNL|IXON
printf '\x00\x03\x03\x4f\x05\x00\x01\x00abc\x7fd\x15ef\x17gh\rij\n' > "$out/canon"
# raw with PARMRK|INPCK and errors, a switch to canonical and reads
printf '\x18\x04\x00\x00\x00\x01\x03\x01\xff\xfd\x00\xfe\x00x\xfe\x01abc\n\xfe\x2c' > "$out/raw"
# signals, literal next, flow control toggles
printf '\x00\x02\x01\xcb\x04\x00\x01\x01\x16\x03\x03\x13\x13\x11\x1a\x0f\x12\x04' > "$out/special"
