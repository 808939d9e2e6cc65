#!/usr/bin/env bash
# Runs the main road of the guest tools once on a fresh simulated machine, printing each step as it is checked:
# a tools disc inserted into a 64-bit Windows 10 machine updates its tools by itself, then the host runs commands
# in the guest. The machine stays in out/main-road (replaced by the next run; a folder the road did not make is
# refused), its services stopped. --fail-copy makes the installer's copy of Discwarden fail once: the road then fails
# at the step that checks it. Build first (scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
export PYTHONDONTWRITEBYTECODE=1
exec python3 tests/system/main_road.py --bin out/linux --machine out/main-road "$@"
