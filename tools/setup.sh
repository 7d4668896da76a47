#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine, only when something is missing.
set -euo pipefail

pkgs=(cmake ninja-build g++ g++-mipsel-linux-gnu binutils-mipsel-linux-gnu
      googletest libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev dpkg-dev python3
      python3-pycryptodome iproute2 tshark genisoimage clang libclang-rt-14-dev rarpd
      dosfstools mtools iputils-ping ntfs-3g attr libnfs-utils dnsmasq-base python3-pyftpdlib)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_=""
[ "$(id -u)" -eq 0 ] || sudo_="sudo"

# zlib's source package for the MIPS build needs a deb-src entry.
need_src=0
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  need_src=1
fi

if [ "$need_src" -eq 1 ]; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    $sudo_ sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  else
    echo "deb-src http://deb.debian.org/debian bookworm main" | $sudo_ tee /etc/apt/sources.list.d/vorlix-src.list >/dev/null
  fi
fi

# An entry whose source index was never downloaded is as good as none.
need_index=0
if [ "$need_src" -eq 0 ] && [ -z "$(apt-cache showsrc zlib 2>/dev/null)" ]; then
  need_index=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$need_src" -eq 1 ] || [ "$need_index" -eq 1 ]; then
  echo "setup: installing ${missing[*]:-source index}" >&2
  $sudo_ apt-get update -q >&2
  if [ "${#missing[@]}" -gt 0 ]; then
    DEBIAN_FRONTEND=noninteractive $sudo_ apt-get install -y -q "${missing[@]}" >&2
  fi
fi
