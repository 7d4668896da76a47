#!/usr/bin/env bash
# image_symbols.sh NM IMAGE with-arc4|without-arc4: the cipher library's entry points are
# in the image, and ARC4's are there only where asked.
set -euo pipefail
nm=$1 image=$2 mode=$3
syms=$("$nm" -C "$image" | awk '$2 ~ /^[TtRrDd]$/ { print $3 }' | sed 's/(.*//')
fail=0
for s in des_key_sched des_ecb3_encrypt BF_set_key cast128_setkey rijndael_set_key \
    rijndaelEncrypt RMD160Final SHA256_Final SHA512_Final SHA384_Final; do
  grep -qx "$s" <<<"$syms" || { echo "missing: $s"; fail=1; }
done
if [ "$mode" = with-arc4 ]; then
  grep -qx arc4_setkey <<<"$syms" || { echo "missing: arc4_setkey"; fail=1; }
else
  ! grep -qx arc4_setkey <<<"$syms" || { echo "unexpected: arc4_setkey"; fail=1; }
fi
[ "$fail" -eq 0 ] && echo "ok: $image"
exit "$fail"
