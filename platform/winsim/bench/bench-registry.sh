#!/usr/bin/env bash
# Enumerating a key of 10,000 subkeys: one ZwEnumerateKey call at the last index over one at the first (goal: at
# most 2), and a full pass by index over the same pass through a plain SQLite table of the names (goal: at most 5),
# as medians of interleaved rounds with their spread. Builds the program in the build tree first.
#   usage: bench-registry.sh [rounds, default 15]
#   environment: WINSIM_BUILD, the Linux build tree (default: out/build/linux)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${WINSIM_BUILD:-$root/out/build/linux}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || { echo "bench: $build is no build tree (set WINSIM_BUILD)" >&2; exit 2; }
cmake --build "$build" --target winsim-registry-bench >/dev/null
exec "$build/platform/winsim/bench/winsim-registry-bench" "${1:-15}"
