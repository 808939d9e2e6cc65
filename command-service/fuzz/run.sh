#!/usr/bin/env bash
# Builds the receive-path fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for a given number of seconds.
#   run.sh SECONDS [WORK_DIR]    WORK_DIR keeps the binary, the corpus and any crash (default /tmp/tidewell-fuzz)
set -euo pipefail
seconds=${1:?usage: run.sh SECONDS [WORK_DIR]}
work=${2:-/tmp/tidewell-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
winsim_include=$(dirname "$src")/platform/winsim/include
mkdir -p "$work/corpus" "$work/artifacts"

clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$src" -isystem "$winsim_include" $(pkg-config --cflags glib-2.0 gio-2.0) \
  "$here/receive_fuzz.cpp" "$src/dispatch.cpp" "$src/protocol.cpp" "$src/byte_queue.cpp" \
  $(pkg-config --libs glib-2.0 gio-2.0) -o "$work/receive_fuzz"

# Seeds: a hello with a smallest STARTUP and stdin, and one with an environment entry and arguments.
hello='TWP1\x01\x00'
printf "\x07${hello}\x01\x0d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x03\x00\x00\x00abc\x05\x00\x00\x00\x00" \
  > "$work/corpus/seed-interactive"
printf "\x00${hello}\x01\x1e\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00K\x01\x00V\x02\x00\x00\x00\x02\x00\x00\x00ls\x00\x00\x00\x00\xff\x00\x00\x00\x00" \
  > "$work/corpus/seed-args"

exec "$work/receive_fuzz" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"
