#!/bin/sh
# Runs the transmit test program against a tap interface inside a network namespace this
# script makes (and removes): the frames must arrive on the tap. Nothing leaves the
# namespace. Skipped (status 77) where namespaces or taps cannot be made.
# usage: netns-tap.sh PYTHON PEER.PY VORIR-SIM IMAGE-DIR
set -u
python=$1 peer=$2 sim=$3 images=$4
if [ "$(id -u)" -ne 0 ]; then
	echo "SKIP: making a network namespace needs root"
	exit 77
fi
ns=vorlix-tulip-$$
if ! ip netns add "$ns" 2>/dev/null; then
	echo "SKIP: cannot make a network namespace here"
	exit 77
fi
trap 'ip netns del "$ns" 2>/dev/null' EXIT INT TERM
in_ns() { ip netns exec "$ns" "$@"; }
# No IPv6 chatter from the host's side of the tap.
in_ns sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 2>/dev/null
if ! in_ns ip tuntap add dev vtap0 mode tap 2>/dev/null; then
	echo "SKIP: cannot make a tap interface in the namespace"
	exit 77
fi
in_ns ip link set vtap0 up || { echo "FAIL: cannot bring vtap0 up"; exit 1; }
in_ns "$python" "$peer" --sim "$sim" --images "$images" --script tx --tap vtap0
