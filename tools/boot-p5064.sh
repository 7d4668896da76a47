#!/usr/bin/env bash
# Builds the P-5064 image and the test root, and boots the image in the board simulator
# with the root on the primary master disk, console on this terminal. --snapshot keeps the
# image as built: the run's writes go to a private copy. VORLIX_ROOT_IMAGE names another
# disk image to boot from instead. The CD drive on the secondary channel holds the ISO
# 9660 tests' -R -J image, which the suite's isofs program mounts; the primary channel's
# second disk holds the FAT16 and FAT32 volumes of the suite's msdos program. Extra
# arguments go to the simulator (see `vorir-sim --help`).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLIX_BUILD_DIR:-$root/build}
bash "$root/tools/build.sh"
image=$build/target/sys/vorlix-P5064
sim=$build/sim/vorir-sim
disk=${VORLIX_ROOT_IMAGE:-$build/userland/root.img}
if [ ! -x "$sim" ]; then
  echo "boot: the board simulator is not built yet; the image is at $image" >&2
  exit 1
fi
if [ ! -f "$disk" ]; then
  echo "boot: no root image at $disk" >&2
  exit 1
fi
cdrom=()
if [ -f "$build/iso9660-images/rj.iso" ]; then
  cdrom=(--cdrom "1:0=$build/iso9660-images/rj.iso")
fi
second=()
if [ -f "$build/fat-images/wd1.img" ]; then
  second=(--disk "0:1=$build/fat-images/wd1.img")
fi
exec "$sim" --board p5064 --disk "0:0=$disk" "${second[@]}" "${cdrom[@]}" --snapshot "$@" "$image"
