#!/usr/bin/env bash
# A scan-and-replace pass over a generated registry tree of 100,000 keys and 300,000 values beside one over 10,000
# keys and 30,000 values: entries per second of each, and the time of the large pass over the small one (goal: at
# most 12, near-linear), as medians of interleaved rounds with their spread; then the same over trees whose keys
# are all renamed (each with 4 subkeys), with the new names sorting after the old ones and before them: the
# callback's visits per key, each order's 100,000/10,000 time ratio (at most 12) and the time of one order over the
# other (within 1.5). Builds the program in the build tree first.
#   usage: bench-scan.sh [rounds, default 5]
#   environment: WINSIM_BUILD, the Linux build tree (default: out/build/linux)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WINSIM_BUILD:-$root/out/build/linux}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || { echo "bench: $build is no build tree (set WINSIM_BUILD)" >&2; exit 2; }
cmake --build "$build" --target morrowset-scan-bench >/dev/null
exec "$build/sid-tool/bench/morrowset-scan-bench" "${1:-5}"
