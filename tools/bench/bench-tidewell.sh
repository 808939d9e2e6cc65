#!/usr/bin/env bash
# tidewell with tw-host, side by side with socat and a plain pipe, all on the vsock transport
# stand-in (socat uses its own VSOCK-LISTEN and VSOCK-CONNECT addresses under the same preload, with
# 64 KiB transfers like the service's reads instead of its default 8 KiB):
#   - throughput of SIZE of command output to the host, and of SIZE of host input into a command;
#   - connections per second for a command that exits at once;
#   - tidewell's peak resident memory (VmHWM) while SIZE of input goes into a slow reader.
# Each round runs every path once, one after the other in an order that turns each round, so that a
# change in the machine's load falls on all of them. Only the transfer is timed: tidewell listens before,
# and socat's listener for a transfer is started and waited for before its time starts, so both sides
# are timed from the host's connect to the end of the command. Prints per path the median over the rounds
# and per pair the median of the rounds' ratios, each with its spread (lowest to highest); goals: output
# and input throughput at least 1.1 times that of socat (median ratio >= 1.1), peak memory under 64 MiB.
#   usage: bench-tidewell.sh [size in MiB, default 1024] [rounds, at least 5, default 5] [connections, default 200]
#   environment: TIDEWELL, TW_HOST, VSOCK_EMU_LIB (default: the programs in out/linux)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$root/out/linux
tidewell=${TIDEWELL:-$out/tidewell}
tw_host=${TW_HOST:-$out/tw-host}
emu=${VSOCK_EMU_LIB:-$out/libvsock_emu.so}
size_mib=${1:-1024}
rounds=${2:-5}
conns=${3:-200}
bytes=$((size_mib * 1048576))
[ "$rounds" -ge 5 ] || { echo "bench: at least 5 rounds" >&2; exit 2; }

for f in "$tidewell" "$tw_host" "$emu"; do
  [ -e "$f" ] || { echo "bench: $f is not built (run scripts/setup.sh)" >&2; exit 2; }
done
command -v socat >/dev/null || { echo "bench: socat is not installed" >&2; exit 2; }
command -v python3 >/dev/null || { echo "bench: python3 is not installed" >&2; exit 2; }

work=$(mktemp -d /tmp/twb.XXXXXX)  # short: socket paths hold 108 bytes
service_pids=()  # tidewell and socat listeners, ended at exit
cleanup() {
  for pid in "${service_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The commands each path runs, as files so that tidewell, socat's EXEC and the pipe run the same.
printf '#!/bin/sh\nexec head -c %s /dev/zero\n' "$bytes" > "$work/source"
printf '#!/bin/sh\nexec cat > /dev/null\n' > "$work/sink"
cat > "$work/slow-sink" <<'PY'
#!/usr/bin/env python3
# Reads its input slowly, so that the service's flow control has to hold the rest back.
import os, time
while os.read(0, 65536):
    time.sleep(0.0003)
PY
chmod +x "$work/source" "$work/sink" "$work/slow-sink"

# Starts a tidewell with its own transport folder; sets service_dir and service_pid.
start_tidewell() {
  service_dir=$work/$1
  mkdir -p "$service_dir/v" "$service_dir/pd"
  (cd "$service_dir" && exec env ProgramData="$service_dir/pd" VSOCK_EMU_DIR="$service_dir/v" \
     LD_PRELOAD="$emu" "$tidewell" run </dev/null >/dev/null 2>&1) &
  service_pid=$!
  service_pids+=("$service_pid")
  for _ in $(seq 500); do
    grep -q 'listening (port 22222)' "$service_dir/pd/tidewell.log" 2>/dev/null && return 0
    sleep 0.02
  done
  echo "bench: tidewell did not start listening:" >&2
  cat "$service_dir/pd/tidewell.log" >&2 || true
  exit 1
}

emu_env() { env VSOCK_EMU_DIR="$service_dir/v" LD_PRELOAD="$emu" "$@"; }
host() { emu_env "$tw_host" --cid 3 -- "$@"; }

socat_port=30000
# Starts a socat listener on a fresh port and waits for its port file; sets socat_pid.
socat_listen() { # socat options and addresses, with PORT for the port
  socat_port=$((socat_port + 1))
  local args=("${@//PORT/$socat_port}")
  VSOCK_EMU_DIR="$service_dir/v" LD_PRELOAD="$emu" socat -b 65536 "${args[@]}" &
  socat_pid=$!
  service_pids+=("$socat_pid")
  for _ in $(seq 500); do
    [ -S "$service_dir/v/port-$socat_port" ] && return 0
    sleep 0.01
  done
  echo "bench: socat did not start listening" >&2
  exit 1
}

# Runs a command and sets elapsed to its wall time in seconds.
timed() {
  local start=$EPOCHREALTIME
  "$@"
  elapsed=$(awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.6f", e - s }')
}

# The paths: output of the source to the host, host input into the sink, one short command. A path's
# prepare_ function, where it has one, runs before its time starts.
tidewell_output() { host "$work/source" > /dev/null; }
prepare_socat_output() { socat_listen -U VSOCK-LISTEN:PORT EXEC:"$work/source"; }
socat_output() {
  emu_env socat -b 65536 -u VSOCK-CONNECT:2:$socat_port STDOUT > /dev/null
  wait "$socat_pid"
}
pipe_output() { "$work/source" | cat > /dev/null; }

tidewell_input() { "$work/source" | host "$work/sink"; }
prepare_socat_input() { socat_listen -u VSOCK-LISTEN:PORT EXEC:"$work/sink"; }
socat_input() {
  "$work/source" | emu_env socat -b 65536 -u STDIN VSOCK-CONNECT:2:$socat_port
  wait "$socat_pid"
}
pipe_input() { "$work/source" | "$work/sink"; }

tidewell_connections() { for _ in $(seq "$conns"); do host /bin/true < /dev/null; done; }
socat_connections() {
  for _ in $(seq "$conns"); do emu_env socat -b 65536 -u VSOCK-CONNECT:2:$socat_port STDOUT < /dev/null; done
}
pipe_connections() { for _ in $(seq "$conns"); do /bin/true | cat; done; }

# Each path's time in each round, the order of the paths turning each round: times[path.kind] holds
# the rounds' times in round order.
declare -A times
measure() { # kind (output, input, connections)
  local kind=$1 round i path
  local paths=(tidewell socat pipe)
  for round in $(seq "$rounds"); do
    for i in 0 1 2; do
      path=${paths[$(( (i + round) % 3 ))]}
      if declare -F "prepare_${path}_$kind" > /dev/null; then "prepare_${path}_$kind"; fi
      timed "${path}_$kind"
      times[$path.$kind]+="$elapsed "
    done
  done
}

# The median of the numbers given, and the lowest and highest: "median low high".
stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'; }

# How many times faster path a ran than path b, round by round: median and spread, "1.12 (1.05-1.20)".
ratio() { # kind a b
  local ta=(${times[$2.$1]}) tb=(${times[$3.$1]}) r=() i
  for i in "${!ta[@]}"; do r+=("$(awk -v a="${ta[$i]}" -v b="${tb[$i]}" 'BEGIN { print b / a }')"); done
  stats "${r[@]}" | awk '{ printf "%.2f (%.2f-%.2f)", $1, $2, $3 }'
}
median_ratio() { ratio "$@" | cut -d' ' -f1; }

start_tidewell main

# Correctness first: a small run of each path delivers every byte.
check_bytes=$((bytes < 4194304 ? bytes : 4194304))
got=$(host head -c "$check_bytes" /dev/zero | wc -c)
[ "$got" = "$check_bytes" ] || { echo "bench: tidewell delivered $got of $check_bytes bytes" >&2; exit 1; }
got=$(head -c "$check_bytes" /dev/zero | host wc -c)
[ "$got" = "$check_bytes" ] || { echo "bench: tidewell took $got of $check_bytes input bytes" >&2; exit 1; }

echo "bench: $size_mib MiB per transfer, $rounds rounds, $conns connections; $(nproc) cores; medians, spread in brackets"
measure output
measure input
socat_listen -U VSOCK-LISTEN:PORT,fork EXEC:/bin/true
measure connections
kill "$socat_pid"
wait "$socat_pid" 2>/dev/null || true

# A path's median rate over the rounds with its spread, "1234 (1100-1300)": amount per second.
rate() { # path.kind, amount
  stats ${times[$1]} | awk -v n="$2" '{ printf "%.0f (%.0f-%.0f)", n / $1, n / $3, n / $2 }'
}
mib_s() { rate "$1" "$size_mib"; }
per_s() { rate "$1" "$conns"; }
goal() { awk -v r="$1" 'BEGIN { print (r >= 1.1 ? "met" : "MISSED") }'; }
for kind in output input; do
  printf '%-6s  tidewell %s MiB/s  socat %s MiB/s  pipe %s MiB/s  tidewell/socat %s  tidewell/pipe %s  goal 1.1: %s\n' \
    "$kind" "$(mib_s tidewell.$kind)" "$(mib_s socat.$kind)" "$(mib_s pipe.$kind)" \
    "$(ratio $kind tidewell socat)" "$(ratio $kind tidewell pipe)" "$(goal "$(median_ratio $kind tidewell socat)")"
done
printf 'connect tidewell %s /s  socat %s /s  pipe %s /s  tidewell/socat %s  tidewell/pipe %s\n' \
  "$(per_s tidewell.connections)" "$(per_s socat.connections)" "$(per_s pipe.connections)" \
  "$(ratio connections tidewell socat)" "$(ratio connections tidewell pipe)"

# Peak memory of a fresh service while the input goes into a slow reader.
start_tidewell memory
idle=$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")
slow_start=$EPOCHREALTIME
"$work/source" | host "$work/slow-sink"
peak=$(awk '/^VmHWM/ { print $2 }' "/proc/$service_pid/status")
slow_s=$(awk -v s="$slow_start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')
printf 'memory  tidewell peak %d KiB (%.1f MiB; idle %d KiB) while %s MiB went into a slow reader in %s s; goal under 64 MiB: %s\n' \
  "$peak" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "$idle" "$size_mib" "$slow_s" \
  "$( [ "$peak" -lt 65536 ] && echo met || echo MISSED )"
