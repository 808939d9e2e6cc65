#!/usr/bin/env bash
# Creating keys and files with this tree's stand-in beside the stand-in of a base commit (goal: at most 1.5 times
# the base's time for each kind): RegCreateKeyExW, keys made by path, CreateFileW and CreateDirectoryW, 400 each on
# a fresh machine per round. Rounds alternate between the two builds; the medians are printed with their spread.
# The base is built in a temporary worktree and build tree under /tmp, removed afterwards.
#   usage: bench-creation.sh [rounds, default 9]
#   environment: WINSIM_BUILD, the Linux build tree of this tree (default: out/build/linux);
#                WINSIM_BASE, the base commit (default: git merge-base HEAD main)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build=${WINSIM_BUILD:-$root/out/build/linux}
rounds=${1:-9}
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || { echo "bench: $build is no build tree (set WINSIM_BUILD)" >&2; exit 2; }
base=$(git -C "$root" rev-parse --verify "${WINSIM_BASE:-$(git -C "$root" merge-base HEAD main)}^{commit}")

scratch=$(mktemp -d /tmp/bench-creation-XXXXXX)
cleanup() {
  git -C "$root" worktree remove --force "$scratch/tree" >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "bench: building the base ${base:0:7} in $scratch (the stand-in library and this benchmark only)"
git -C "$root" worktree add --detach "$scratch/tree" "$base" >/dev/null 2>&1
bench_dir=platform/winsim/bench
# A base older than the benchmark gets this one (a base that has it keeps its own, written for its headers).
[ -f "$scratch/tree/$bench_dir/creation_bench.cpp" ] || cp "$root/$bench_dir/creation_bench.cpp" "$scratch/tree/$bench_dir/"
grep -q winsim-creation-bench "$scratch/tree/$bench_dir/CMakeLists.txt" ||
  sed -n '/winsim-creation-bench/p' "$root/$bench_dir/CMakeLists.txt" >>"$scratch/tree/$bench_dir/CMakeLists.txt"
cmake -S "$scratch/tree" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGT_OUT="$scratch/out" >/dev/null
cmake --build "$scratch/build" --target winsim-creation-bench >/dev/null
cmake --build "$build" --target winsim-creation-bench >/dev/null

programs=("$scratch/build/$bench_dir/winsim-creation-bench" "$build/$bench_dir/winsim-creation-bench")
samples=$scratch/samples
for ((round = 0; round < rounds; ++round)); do
  # Alternate which build goes first.
  for side in $((round % 2)) $((1 - round % 2)); do
    name=$([ "$side" = 0 ] && echo base || echo new)
    (cd "$scratch" && env -u WINSIM_ROOT "${programs[$side]}") | sed "s/^/$name /" >>"$samples"
  done
done

python3 - "$samples" "$rounds" "${base:0:7}" <<'PYTHON'
import statistics, sys
samples, rounds, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
times = {}
for line in open(samples):
    side, what, ns = line.split()
    times.setdefault(what, {}).setdefault(side, []).append(float(ns) / 1000)
print(f"creating one key or file, microseconds: median [lowest, highest] of {rounds} rounds; base {base}")
worst = 0.0
for what, sides in times.items():
    base_median, new_median = statistics.median(sides["base"]), statistics.median(sides["new"])
    ratio = new_median / base_median
    worst = max(worst, ratio)
    spread = lambda s: f"{statistics.median(sides[s]):8.1f} [{min(sides[s]):.1f}, {max(sides[s]):.1f}]"
    print(f"  {what:<13} base {spread('base')}   new {spread('new')}   ratio {ratio:.2f}")
print(f"highest ratio {worst:.2f} (goal: at most 1.5)")
PYTHON
