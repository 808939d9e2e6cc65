#!/usr/bin/env bash
# Runs the whole suite (scripts/test.sh) ROUNDS times in a row at -j twice the core count, with one busy process
# per core beside it, and stops at the first round that fails. Run scripts/setup.sh first.
#
#   scripts/stress-tests.sh [ROUNDS]      (default 10; each round's output goes to out/stress/round-N.log)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-10}
cores=$(nproc)
mkdir -p out/stress

load=()
stop_load() { [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true; }
trap stop_load EXIT
for _ in $(seq "$cores"); do
  bash -c 'while :; do :; done' &
  load+=($!)
done
echo "stress: $rounds rounds at -j $((2 * cores)) beside $cores busy processes"

for round in $(seq "$rounds"); do
  log=out/stress/round-$round.log
  start=$(date +%s)
  if scripts/test.sh -j "$((2 * cores))" >"$log" 2>&1; then
    echo "stress: round $round passed in $(($(date +%s) - start)) s"
  else
    echo "stress: round $round FAILED after $(($(date +%s) - start)) s; see $log:"
    grep -E "\(Failed\)|\(Timeout\)|\(SEGFAULT\)|\(Subprocess aborted\)|FAILED" "$log" | head -40
    sed -n '/^test-session:/,$p' "$log" | head -40   # processes and files the round left
    exit 1
  fi
done
echo "stress: all $rounds rounds passed"
