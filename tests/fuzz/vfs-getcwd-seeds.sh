#!/usr/bin/env bash
# Seeds of vfs_getcwd_fuzz: vfs-getcwd-seeds.sh DIR. Each seed is the file number sought
# (4 bytes) and a chunk of entries {file number, record length, type, name length, name}.
set -euo pipefail
dir=$1
mkdir -p "$dir"
dot='\x05\x00\x00\x00\x0c\x00\x04\x01.\x00\x00\x00'
sub='\x07\x00\x00\x00\x0c\x00\x04\x03sub'
wh='\x07\x00\x00\x00\x0c\x00\x0e\x03old'
printf "\x07\x00\x00\x00$dot$sub" > "$dir/found"
printf "\x07\x00\x00\x00$dot$wh" > "$dir/whiteout"
printf "\x07\x00\x00\x00$dot\x07\x00\x00\x00\x0c\x00\x04\xffsub" > "$dir/long-name"
printf "\x07\x00\x00\x00\x07\x00\x00\x00\x08\x00\x04\x00" > "$dir/short-record"
