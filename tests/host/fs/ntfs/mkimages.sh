#!/usr/bin/env bash
# Makes the NTFS test volumes: mkntfs (512-byte sectors, clusters of 512, 1024 and 4096
# bytes), a first file copied in by ntfscp, then the tree through an ntfs-3g mount.
# Beside each image: NAME.ls (ntfsls -l -R -a -i), NAME.cat/ (ntfscat of every file) and
# NAME.fuse ("yes" when the mount was made; rows that need its tree skip otherwise).
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -rf ./*.img ./*.ls ./*.cat ./*.fuse ./mnt seeds

gen() { # gen BYTES SEED: deterministic, poorly compressible bytes
  python3 -c "import random,sys; r=random.Random($2); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range($1)))"
}

for c in 512 1024 4096; do
  img=c$c.img
  truncate -s 16M "$img"
  mkntfs -F -Q -q -s 512 -c "$c" -L "vx$c" "$img" 2>/dev/null
  printf 'first file through ntfscp\n' > first.txt
  ntfscp -q "$img" first.txt first.txt
  rm -f first.txt
  fuse=no
  mkdir -p mnt
  if [ -e /dev/fuse ] && ntfs-3g -o compression "$img" mnt 2>/dev/null; then
    fuse=yes
    printf 'small\n' > mnt/small.txt
    gen 70000 1 > mnt/data.bin
    gen 8192 4 > mnt/exact.bin
    mkdir -p mnt/dir/sub/deeper
    printf 'nested\n' > mnt/dir/sub/deeper/leaf.txt
    gen 9000 2 > mnt/dir/sub/mid.bin
    mkdir mnt/many
    for i in $(seq 1 300); do printf 'entry %d\n' "$i" > "mnt/many/entry-$(printf %03d "$i").txt"; done
    printf 'long name\n' > "mnt/A long file name.text"
    setfattr -h -n system.ntfs_dos_name -v 'ALONGF~1.TEX' "mnt/A long file name.text"
    printf 'linked\n' > mnt/linked.txt
    ln mnt/linked.txt mnt/hardlink.txt
    printf 'many links\n' > mnt/popular.txt
    mkdir mnt/links
    for i in $(seq 1 120); do ln mnt/popular.txt "mnt/links/link-with-a-longer-name-$i"; done
    # Sparse: data at 0 and at 3 MiB, a hole between.
    printf 'head' > mnt/sparse.bin
    printf 'tail' | dd of=mnt/sparse.bin bs=1 seek=$((3 * 1024 * 1024)) conv=notrunc status=none
    mkdir mnt/packed
    setfattr -h -n system.ntfs_attrib_be -v 0x00000800 mnt/packed
    seq 1 40000 > mnt/packed/numbers.txt
    { gen 5000 3; seq 1 20000; } > mnt/packed/mixed.bin
    printf 'stream body\n' > mnt/streamed.txt
    setfattr -n user.meta -v 'meta value' mnt/streamed.txt
    printf 'grüße\n' > "mnt/grüße.txt"
    mkdir "mnt/каталог"
    printf 'кириллица\n' > "mnt/каталог/файл.txt"
    umount mnt
  else
    echo "mkimages: no ntfs-3g mount for $img; rows needing its tree are skipped" >&2
  fi
  rmdir mnt
  echo "$fuse" > c$c.fuse
  ntfsls -l -R -a -i "$img" > c$c.ls
  # Every regular file, read by ntfscat, under NAME.cat/.
  mkdir -p c$c.cat
  python3 - "$img" c$c.ls c$c.cat <<'PY'
import os, subprocess, sys
img, ls, cat = sys.argv[1:4]
d = '/'
for line in open(ls, encoding='utf-8', errors='surrogateescape'):
    line = line.rstrip('\n')
    if not line:
        continue
    if line.endswith(':') and line.startswith('/'):
        d = line[:-1]
        continue
    f = line.split(None, 6)
    if len(f) < 7:
        continue
    name = f[6]
    if name in ('.', '..') or name.startswith('$') or '~' in name:
        continue
    path = (d.rstrip('/') + '/' + name)
    r = subprocess.run(['ntfscat', img, path], capture_output=True)
    if r.returncode != 0:
        continue  # a directory
    dst = os.path.join(cat, path.lstrip('/'))
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    open(dst, 'wb').write(r.stdout)
PY
done
touch manifest.txt
