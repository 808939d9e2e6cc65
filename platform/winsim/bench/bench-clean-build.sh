#!/usr/bin/env bash
# The Linux tree built from clean (configure and build, every target) at this commit beside a base commit (goal: at
# most 1.2 times the base's time). Each tree is a clean checkout in a temporary worktree; rounds alternate between
# the two, each from an empty build folder. The times of every round and the medians are printed.
#   usage: bench-clean-build.sh [rounds, default 1]
#   environment: WINSIM_BASE, the base commit (default: git merge-base HEAD main);
#                BENCH_JOBS, the build's parallel jobs (default: nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
rounds=${1:-1}
jobs=${BENCH_JOBS:-$(nproc)}
base=$(git -C "$root" rev-parse --verify "${WINSIM_BASE:-$(git -C "$root" merge-base HEAD main)}^{commit}")
head=$(git -C "$root" rev-parse --verify HEAD^{commit})

scratch=$(mktemp -d /tmp/bench-clean-build-XXXXXX)
cleanup() {
  for tree in base head; do git -C "$root" worktree remove --force "$scratch/$tree" >/dev/null 2>&1 || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$scratch/base" "$base" >/dev/null 2>&1
git -C "$root" worktree add --detach "$scratch/head" "$head" >/dev/null 2>&1

build_seconds() {  # tree: configure and build from an empty folder; prints the seconds
  local tree=$1
  rm -rf "$scratch/build-$tree" "$scratch/out-$tree"
  local start end
  start=$(date +%s.%N)
  cmake -S "$scratch/$tree" -B "$scratch/build-$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGT_OUT="$scratch/out-$tree" >/dev/null
  cmake --build "$scratch/build-$tree" -j "$jobs" >"$scratch/build-$tree.log" 2>&1 ||
    { echo "bench: the $tree build failed; its log:" >&2; tail -n 30 "$scratch/build-$tree.log" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "bench: base ${base:0:7}, this tree ${head:0:7}; $rounds round(s), $jobs jobs"
: >"$scratch/times-base"; : >"$scratch/times-head"
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then order="base head"; else order="head base"; fi
  for tree in $order; do
    seconds=$(build_seconds "$tree")
    echo "$seconds" >>"$scratch/times-$tree"
    printf 'bench: round %d %-4s %7.1f s\n' "$round" "$tree" "$seconds"
  done
  rm -rf "$scratch"/build-* "$scratch"/out-*
done
base_median=$(median <"$scratch/times-base")
head_median=$(median <"$scratch/times-head")
printf 'bench: clean build of the Linux tree: base %.1f s, this tree %.1f s, ratio %.2f (goal at most 1.2)\n' \
  "$base_median" "$head_median" "$(echo "$head_median / $base_median" | bc -l)"
