#!/usr/bin/env bash
# check_root.sh FFSIMG FFSCHECK IMAGE ARGS...: the test root image is clean in the
# checker's strict mode, and holds exactly what its recipe lists (the builder's expected
# manifest against the checker's, line by line): init, the console node, the programs,
# the run list, /tmp's mode, the fixtures and the symbolic link.
set -euo pipefail
ffsimg=$1 ffscheck=$2 image=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
"$ffsimg" "$@" --print-manifest "$work/scratch.img" > "$work/want"
if ! "$ffscheck" --manifest "$work/got" "$image" > "$work/report"; then
  echo "not ok: the root image is not clean:"; cat "$work/report"; fail=1
fi
diff "$work/want" "$work/got" || { echo "not ok: the image differs from its recipe"; fail=1; }
for want in '^/sbin/init f 0555 0 0 ' '^/dev/console c 0600 0 0 .* 0,0$' '^/tmp d 1777 ' \
            '^/etc/fixture.link l .* fixture.txt$' '^/etc/tests f 0644 ' '^/bin/noexec f 0644 '; do
  grep -q "$want" "$work/got" || { echo "not ok: nothing matches $want"; fail=1; }
done
echo "# $(grep -c '^/bin/' "$work/got") files in /bin"
[ "$fail" -eq 0 ] && echo "1 passed, 0 failed" || { echo "0 passed, 1 failed"; exit 1; }
