#!/bin/sh
# Runs a tulip test program against a tap interface inside a network namespace this
# script makes (and removes); nothing leaves the namespace, whose only addresses are the
# tap's. Skipped (status 77) where namespaces or taps cannot be made.
#   tx:   the transmit program's frames must arrive on the tap (seen by a raw socket);
#   ping: the tap has 198.51.100.1, and the board (198.51.100.2) must get answers from
#         the Linux stack to its ARP request and its ICMP echo request.
# usage: netns-tap.sh tx|ping PYTHON PEER.PY VORIR-SIM IMAGE-DIR
set -u
mode=$1 python=$2 peer=$3 sim=$4 images=$5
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
if [ "$mode" = tx ]; then
	in_ns "$python" "$peer" --sim "$sim" --images "$images" --script tx --tap vtap0
	exit $?
fi
in_ns ip addr add 198.51.100.1/24 dev vtap0 || { echo "FAIL: cannot give vtap0 its address"; exit 1; }
in_ns timeout 120 "$sim" --quiet --max-insns 2000000000 --ethaddr 02:00:00:00:00:01 \
	--net tap:vtap0 "$images/tulip_ping"
