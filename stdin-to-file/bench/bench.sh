#!/usr/bin/env bash
# Copies the same input through pipewell and through cat into files on one disk, side by side,
# and prints the throughput of each and pipewell's ratio to cat (goal: at least 0.9).
# Both read a pipe, as pipewell's callers feed it: given a regular file, cat copies in the kernel
# (copy_file_range), which is not the stdin-to-file path that is measured here.
#   usage: bench.sh [size in MiB, default 1024] [rounds, default 5]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
pipewell=${PIPEWELL:-$root/out/linux/pipewell}
size_mib=${1:-1024}
rounds=${2:-5}
[ -x "$pipewell" ] || { echo "bench: $pipewell not built (run scripts/setup.sh)" >&2; exit 2; }

mkdir -p "${BENCH_DIR:-$root/out}"
work=$(mktemp -d "${BENCH_DIR:-$root/out}/pipewell-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "bench: writing $size_mib MiB of input to $work"
head -c "$((size_mib * 1048576))" /dev/urandom > "$work/input"

seconds() { # command...: wall time of one run, input through a pipe, as a decimal number
  local start end
  start=$(date +%s.%N)
  cat "$work/input" | "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best_pipewell= best_cat=
for round in $(seq "$rounds"); do
  rm -f "$work/out-pipewell" "$work/out-cat"
  # Alternate the order so that neither program always runs on a warmer cache.
  if (( round % 2 )); then
    t_pipe=$(seconds "$pipewell" "$work/out-pipewell")
    t_cat=$(seconds sh -c "cat > '$work/out-cat'")
  else
    t_cat=$(seconds sh -c "cat > '$work/out-cat'")
    t_pipe=$(seconds "$pipewell" "$work/out-pipewell")
  fi
  cmp -s "$work/input" "$work/out-pipewell" || { echo "bench: pipewell output differs" >&2; exit 1; }
  printf 'round %d: pipewell %.3f s, cat %.3f s\n' "$round" "$t_pipe" "$t_cat"
  if [ -z "$best_pipewell" ] || (( $(echo "$t_pipe < $best_pipewell" | bc -l) )); then best_pipewell=$t_pipe; fi
  if [ -z "$best_cat" ] || (( $(echo "$t_cat < $best_cat" | bc -l) )); then best_cat=$t_cat; fi
done
printf 'pipewell: %.0f MiB/s\n' "$(echo "$size_mib / $best_pipewell" | bc -l)"
printf 'cat:      %.0f MiB/s\n' "$(echo "$size_mib / $best_cat" | bc -l)"
printf 'ratio pipewell/cat: %.2f (goal >= 0.90)\n' "$(echo "$best_cat / $best_pipewell" | bc -l)"
