#!/usr/bin/env bash
# Runs every test of the Linux build (unit, component and system tests, and the checks of the
# Windows executables). Run scripts/setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --test-dir out/build/linux --output-on-failure -j "$(nproc)" "$@"
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "test: $extra"
  bash "$extra"
done
