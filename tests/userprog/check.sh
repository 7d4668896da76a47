#!/usr/bin/env bash
# check.sh READELF PROGRAM [interpreter]: exactly two PT_LOAD segments and the native
# note (an interpreter: two PT_LOAD, a shared object, no note and no relocations).
set -euo pipefail
readelf=$1 prog=$2 kind=${3:-program}
loads=$("$readelf" -lW "$prog" | grep -c '^ *LOAD ' || true)
notes=$("$readelf" -lW "$prog" | grep -c '^ *NOTE ' || true)
if [ "$kind" = interpreter ]; then
  if [ "$loads" != 2 ] || [ "$notes" != 0 ] || ! "$readelf" -hW "$prog" | grep -q 'DYN' ||
     ! "$readelf" -rW "$prog" | grep -q 'no relocations'; then
    echo "$prog: not a two-segment shared object without relocations" >&2
    exit 1
  fi
  exit 0
fi
if [ "$loads" != 2 ] || [ "$notes" != 1 ]; then
  echo "$prog: $loads PT_LOAD and $notes PT_NOTE segments, want 2 and 1" >&2
  exit 1
fi
"$readelf" -nW "$prog" | grep -q 'Vorlix' || { echo "$prog: no native note" >&2; exit 1; }
