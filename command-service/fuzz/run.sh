#!/usr/bin/env bash
# Builds the receive-path fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer),
# runs it for a given number of seconds, then runs its corpus once through a build with clang's source-based
# coverage and prints the line coverage of the parser and dispatcher, the byte queue and the stdin writer.
#   run.sh SECONDS [WORK_DIR]    WORK_DIR keeps the binaries, the corpus and any crash (default /tmp/tidewell-fuzz)
set -euo pipefail
seconds=${1:?usage: run.sh SECONDS [WORK_DIR]}
work=${2:-/tmp/tidewell-fuzz}
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
winsim_include=$(dirname "$src")/platform/winsim/include
covered=("$src/dispatch.cpp" "$src/byte_queue.cpp" "$src/stdin_writer.cpp")
mkdir -p "$work/corpus" "$work/artifacts"

# The stdin writer's chunk and the queue limit are 1 KiB and 4 KiB here instead of 64 KiB and 256 KiB, so that
# inputs of a few KiB reach the back-pressure and the writer's partial writes.
build() { # output, clang options...
  local output=$1; shift
  clang++ -std=c++20 -g -O1 -DTW_CHUNK=1024u -DTW_QUEUE_LIMIT=4096u "$@" -I"$src" -isystem "$winsim_include" $(pkg-config --cflags glib-2.0 gio-2.0) \
    "$here/receive_fuzz.cpp" "${covered[@]}" "$src/protocol.cpp" "$src/pipe_io.cpp" \
    $(pkg-config --libs glib-2.0 gio-2.0) -o "$output"
}
build "$work/receive_fuzz" -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined

# Seeds (piece size, script length less one, script, then the bytes received): a hello with a smallest
# STARTUP and stdin; one with an environment entry and arguments; one whose writer fails at its second
# write, so that later stdin is dropped; one whose 20 KB of stdin and stdin end meet a writer that takes
# little of each write, so that reading pauses and resumes; the same with a writer that fails while reading
# is paused; and one whose writer leaves a little of each write, so that the queue's tail reaches the end
# of its storage and the bytes left move to the front.
hello='TWP1\x01\x00'
printf "\x07\x00\x00${hello}\x01\x0d\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x03\x00\x00\x00abc\x05\x00\x00\x00\x00" \
  > "$work/corpus/seed-interactive"
printf "\x00\x00\x00${hello}\x01\x1e\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00K\x01\x00V\x02\x00\x00\x00\x02\x00\x00\x00ls\x00\x00\x00\x00\xff\x00\x00\x00\x00" \
  > "$work/corpus/seed-args"
python3 - "$work/corpus" <<'PY'
import struct, sys
startup = struct.pack("<BHIHI", 0, 0, 0, 0, 1) + struct.pack("<I", 3) + b"cat"
def seed(name, script, stdin_frames):
    frames = struct.pack("<BI", 1, len(startup)) + startup
    frames += (struct.pack("<BI", 2, 2000) + bytes(2000)) * stdin_frames + struct.pack("<BI", 5, 0)
    with open(f"{sys.argv[1]}/{name}", "wb") as f:  # pieces of 257 bytes
        f.write(bytes([64, len(script) - 1]) + script + b"TWP1\x01\x00" + frames)
seed("seed-give-up", bytes([0x02, 0x03]), 4)
# The script's bytes: low bits 2 take a part, 1 + k/63 of the write, with k the other six bits (here 2/63);
# low bits 3 fail once more than k * 256 bytes are queued (here 17, past the limit: while reading is paused).
seed("seed-flow", bytes([0x0a]), 10)
seed("seed-give-up-paused", bytes([0x0a] * 15 + [17 << 2 | 3]), 10)
seed("seed-compact", bytes([0xf6]), 10)  # 61/63 of each write
PY

"$work/receive_fuzz" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=64 \
  -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/corpus"

echo "fuzz: line coverage after the corpus of the run:"
build "$work/receive_fuzz_cov" -fsanitize=fuzzer -fprofile-instr-generate -fcoverage-mapping
rm -f "$work"/coverage-*.profraw
LLVM_PROFILE_FILE="$work/coverage-%p.profraw" "$work/receive_fuzz_cov" -runs=0 "$work/corpus" > "$work/coverage-run.log" 2>&1
llvm-profdata-14 merge -sparse "$work"/coverage-*.profraw -o "$work/coverage.profdata"
llvm-cov-14 report "$work/receive_fuzz_cov" -instr-profile="$work/coverage.profdata" "${covered[@]}"
