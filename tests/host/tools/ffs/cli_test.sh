#!/usr/bin/env bash
# ffsimg and ffscheck from the command line: a host tree (with a hard link and a
# symbolic link) plus a manifest that adds what an unprivileged build cannot make,
# built in both flavours; the builder's expected manifest and the checker's must agree
# line by line, equal inputs give equal bytes, and a damaged image gives exit 2; an
# image without --size holds its tree; --help prints the usage.
set -euo pipefail
ffsimg=$1 ffscheck=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p tree/bin tree/etc
printf '#!/bin/sh\necho hi\n' > tree/bin/script
chmod 755 tree/bin/script
head -c 70000 /dev/urandom > tree/bin/prog
ln tree/bin/prog tree/bin/prog2
ln -s ../bin/prog tree/etc/link
cat > m <<'M'
/ d 0755 0 0 10.0 10.0 10.0 10.0 0x0
/bin d 0755 0 0 11.0 11.0 11.0 11.0 0x0
/etc d 0755 0 0 12.0 12.0 12.0 12.0 0x0
/dev d 0755 0 0 12.0 12.0 12.0 12.0 0x0
/dev/console c 0600 0 0 13.5 13.5 13.5 13.5 0x0 0,0
/dev/wd0a b 0640 0 5 13.0 13.0 13.0 13.0 0x0 4,0
/tmp d 1777 0 0 14.0 14.0 14.0 14.0 0x0
/etc/tests f 0644 0 0 15.000000001 15.0 15.0 15.0 0x0 tests.src
/etc/with\040space f 0600 7 8 16.0 16.0 16.0 16.0 0x0 -
/fifo p 0600 0 0 17.0 17.0 17.0 17.0 0x0
M
printf 'a\nb\n' > tests.src
# Reading the tree may move its access times once (relative atime); read it first so
# that both builds see the same times.
cat tree/bin/* > /dev/null
readlink tree/etc/link > /dev/null
sleep 0.01
fail=0
for fl in --ufs1 --ufs2; do
  "$ffsimg" $fl --tree tree --manifest m --size 2m --time 99 --print-manifest img$fl > want$fl
  "$ffsimg" $fl --tree tree --manifest m --size 2m --time 99 again$fl
  cmp img$fl again$fl || { echo "not ok: $fl images differ between equal runs"; fail=1; }
  if ! "$ffscheck" --manifest got$fl img$fl; then echo "not ok: $fl image not clean"; fail=1; fi
  if ! diff want$fl got$fl; then echo "not ok: $fl manifests differ"; fail=1; fi
  grep -q '^/bin/prog2 f 0644' got$fl || { echo "not ok: $fl hard link lost"; fail=1; }
  grep -q '^/dev/console c 0600 0 0 13.500000000 ' got$fl || { echo "not ok: $fl console"; fail=1; }
  grep -q '^/tmp d 1777 ' got$fl || { echo "not ok: $fl /tmp mode"; fail=1; }
done
# A zeroed superblock: nothing to find, exit 2.
cp img--ufs2 broken
dd if=/dev/zero of=broken bs=1 seek=65536 count=2048 conv=notrunc status=none
set +e
"$ffscheck" broken > out 2>&1
rc=$?
set -e
[ "$rc" -eq 2 ] || { echo "not ok: broken image exit $rc"; fail=1; }
grep -q '^SB_NOT_FOUND error' out || { echo "not ok: no SB_NOT_FOUND line"; cat out; fail=1; }
# Refusals name the problem and exit 1.
if "$ffsimg" --block-size 3000 x 2>err; then echo "not ok: bad block size accepted"; fail=1; fi
grep -q 'block size' err || { echo "not ok: no reason given"; fail=1; }
# A snapshot: the image stays clean, the manifest names it, and its view is the image's
# size; a file that is no snapshot has no view.
printf '/snap f 0400 0 0 1.0 1.0 1.0 1.0 0x0 -\n' > snapm
"$ffsimg" --ufs2 --tree tree --manifest snapm --size 2m --time 99 --snapshot /snap:copies=2 snapimg
"$ffscheck" --manifest snapgot snapimg 2>/dev/null || { echo "not ok: snapshot image not clean"; fail=1; }
grep -q '^/snap f 0400 0 0 .* 0x200000 snapshot$' snapgot || { echo "not ok: snapshot line"; fail=1; }
"$ffscheck" --snapshot-view /snap --out view snapimg || { echo "not ok: no view"; fail=1; }
[ "$(stat -c %s view)" -eq 2097152 ] || { echo "not ok: view size"; fail=1; }
if "$ffscheck" --snapshot-view /bin --out view2 snapimg 2>/dev/null; then
  echo "not ok: a directory has a view"; fail=1
fi
# --cat writes a file's bytes (a 70000-byte one, a small one); a directory,
# a device and a missing path have none.
"$ffscheck" --cat /bin/prog --out cat img--ufs1 || { echo "not ok: no --cat"; fail=1; }
cmp cat tree/bin/prog || { echo "not ok: --cat differs from the file"; fail=1; }
"$ffscheck" --cat /etc/tests --out cat2 img--ufs2 && cmp -s cat2 tests.src ||
  { echo "not ok: --cat of a small file"; fail=1; }
for p in /bin /dev/console /nothing bin/prog; do
  if "$ffscheck" --cat $p --out cat3 img--ufs2 2>/dev/null; then
    echo "not ok: --cat $p gave bytes"; fail=1
  fi
done
# Without --size the image is sized to its input: one 5 MB file, then 2000 small files
# (each more than the old fixed size held).
mkdir big many
head -c 5000000 /dev/urandom > big/big
for i in $(seq 2000); do echo "$i" > many/f$i; done
for t in big many; do
  if ! "$ffsimg" --tree $t --time 99 $t.img 2>err; then echo "not ok: $t: $(cat err)"; fail=1; continue; fi
  "$ffscheck" $t.img > out 2>&1 || { echo "not ok: $t image not clean"; cat out; fail=1; }
done
# --help is no mistake: the usage on the standard output, exit 0.
for tool in "$ffsimg" "$ffscheck"; do
  n=$(basename "$tool")
  if ! "$tool" --help > out 2>err; then echo "not ok: $n --help failed"; fail=1; fi
  grep -q "^usage: $n " out || { echo "not ok: $n --help printed no usage"; fail=1; }
  [ ! -s err ] || { echo "not ok: $n --help wrote to stderr"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "1 passed, 0 failed" || { echo "0 passed, 1 failed"; exit 1; }
