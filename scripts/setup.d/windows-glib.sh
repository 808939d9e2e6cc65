#!/usr/bin/env bash
# The static 64-bit Windows GLib that the Windows build of tidewell links (see scripts/build-windows-glib.sh).
# tidewell.exe is a deliverable: when the sources cannot be fetched or built, the set-up fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/build-windows-glib.sh out/windows-glib
