#!/usr/bin/env bash
# Runs one fuzz target for a short seeded time: run-fuzz.sh TARGET CORPUS-DIR SECONDS
# [libFuzzer options...]. The corpus directory holds the seeds; new inputs go to a
# scratch copy so the run leaves the seeds as they were.
set -euo pipefail
target=$1 corpus=$2 seconds=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$corpus"/. "$work"/
"$target" -seed=1 -max_total_time="$seconds" -print_final_stats=1 "$@" "$work" 2>&1 | tail -n 20
