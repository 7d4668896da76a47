#!/usr/bin/env bash
# Compares the simulator's speed at git revision REV with the working tree's: builds both
# simulators side by side (each with the working tree's benchmark driver, so both run the
# same workloads), runs them alternately RUNS times on this machine and prints, for every
# workload, min/median/max of each in million simulated instructions per second and the
# ratio of the medians. For the boot it also prints the seconds to the halt, whose ratio
# is old/new: the boot's instruction count differs between revisions that charge device
# cycles differently, so only its time compares.
#   tools/sim-bench-compare.sh REV [RUNS (default 3)] [instructions per loop (default 100000000)]
# The boot workload needs the P-5064 image (IMAGE=..., default build/target/sys/vorlix-P5064).
# Figures swing with the load of a shared machine: look at min and max as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=${1:?usage: sim-bench-compare.sh REV [RUNS] [N]}
runs=${2:-3}
n=${3:-100000000}
image=${IMAGE:-${VORLIX_BUILD_DIR:-$root/build}/target/sys/vorlix-P5064}
work=$(mktemp -d /tmp/sim-bench-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

prepare() {	# prepare DIR: a stand-alone build of DIR/sim with the current driver
  local dir=$1
  cp "$root/sim/bench/bench.cc" "$dir/sim/bench/bench.cc"
  cat > "$dir/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(simbench CXX)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
add_subdirectory(sim)
EOF
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir/build" --target vorir-sim-bench -j6 >/dev/null
}

mkdir -p "$work/old" "$work/new"
git -C "$root" archive "$rev" sim | tar -x -C "$work/old"
cp -r "$root/sim" "$work/new/"
prepare "$work/old"
prepare "$work/new"

args=("$n")
[ -f "$image" ] && args+=("$image") || echo "no image at $image: the boot is not measured" >&2
# Both run on the same processor (CPU=N, default the last one), so that they meet the
# same neighbours on a shared machine.
pin=()
if command -v taskset >/dev/null; then
  pin=(taskset -c "${CPU:-$(($(nproc) - 1))}")
fi
for i in $(seq "$runs"); do
  for side in old new; do
    "${pin[@]}" "$work/$side/build/sim/vorir-sim-bench" "${args[@]}" 2>/dev/null |
      awk -v side=$side '/million per second/ { print side, $1, $(NF-3) }
        /^boot .*million per second/ { print side, "boot-seconds", $(NF-5) }' >> "$work/rates"
  done
done

echo "revision $(git -C "$root" rev-parse --short "$rev") against the working tree, $runs runs, M instructions/s (min/median/max)"
printf '%-12s %-22s %-22s %s\n' workload "$rev" "working tree" "ratio of medians (of maxima; of minima for seconds)"
python3 - "$work/rates" <<'EOF'
import statistics, sys
rates = {}
order = []
for line in open(sys.argv[1]):
    side, name, rate = line.split()
    if name not in order:
        order.append(name)
    rates.setdefault((side, name), []).append(float(rate))
def fmt(v, digits=1):
    return "%.*f/%.*f/%.*f" % (digits, min(v), digits, statistics.median(v), digits, max(v))
for name in order:
    o, n = rates.get(("old", name), []), rates.get(("new", name), [])
    if not o or not n:
        continue
    if name.endswith("-seconds"):	# less is better: old/new, of the medians (of the minima)
        print("%-12s %-22s %-22s %.2fx (%.2fx)" % (name, fmt(o, 3), fmt(n, 3),
              statistics.median(o) / statistics.median(n), min(o) / min(n)))
        continue
    print("%-12s %-22s %-22s %.2fx (%.2fx)" % (name, fmt(o), fmt(n),
          statistics.median(n) / statistics.median(o), max(n) / max(o)))
EOF
