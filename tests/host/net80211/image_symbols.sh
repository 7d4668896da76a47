#!/usr/bin/env bash
# image_symbols.sh NM IMAGE with|without: the 802.11 framework is in the P-5064 image and
# absent from the P-4032 image, which has no wireless driver.
set -euo pipefail
nm=$1 image=$2 mode=$3
syms=$("$nm" -C "$image" | awk '$2 ~ /^[TtRrDdBb]$/ { print $3 }' | sed 's/(.*//; s/^.*:://')
fail=0
if [ "$mode" = with ]; then
  for s in ieee80211_ifattach ieee80211_input ieee80211_encap ieee80211_wep_crypt \
      ieee80211_ioctl ieee80211_rssadapt_choose ieee80211_nodes_handler; do
    grep -qx "$s" <<<"$syms" || { echo "missing: $s"; fail=1; }
  done
else
  if grep -q "ieee80211_" <<<"$syms"; then
    echo "unexpected:"; grep "ieee80211_" <<<"$syms" | head
    fail=1
  fi
fi
# The test 802.11 driver is never part of a shipped image.
if grep -q "test_wlan_" <<<"$syms"; then
  echo "test driver linked:"; grep "test_wlan_" <<<"$syms" | head
  fail=1
fi
[ "$fail" -eq 0 ] && echo "ok: $image"
exit "$fail"
