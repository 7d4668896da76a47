#!/usr/bin/env bash
# check.sh READELF PROGRAM: exactly two PT_LOAD segments and the native note.
set -euo pipefail
readelf=$1 prog=$2
loads=$("$readelf" -lW "$prog" | grep -c '^ *LOAD ')
notes=$("$readelf" -lW "$prog" | grep -c '^ *NOTE ')
if [ "$loads" != 2 ] || [ "$notes" != 1 ]; then
  echo "$prog: $loads PT_LOAD and $notes PT_NOTE segments, want 2 and 1" >&2
  exit 1
fi
"$readelf" -nW "$prog" | grep -q 'Vorlix' || { echo "$prog: no native note" >&2; exit 1; }
