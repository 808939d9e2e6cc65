#!/usr/bin/env bash
# The file walk that replaces the old domain in the security of every entry, over a generated tree of 100,000 files
# beside one of 10,000 files on a simulated machine's drive, and beside find with the security read of the same trees:
# entries per second of each, the time of the large walk over the small one (goal: at most 12, near-linear) and the
# time of the walk over find's for each size, as medians of interleaved rounds with their spread. Builds the program
# in the build tree first.
#   usage: bench-file-walk.sh [rounds, default 5]
#   environment: WINSIM_BUILD, the Linux build tree (default: out/build/linux)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${WINSIM_BUILD:-$root/out/build/linux}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || { echo "bench: $build is no build tree (set WINSIM_BUILD)" >&2; exit 2; }
cmake --build "$build" --target morrowset-file-walk-bench >/dev/null
exec "$build/sid-tool/bench/morrowset-file-walk-bench" "${1:-5}"
