#!/usr/bin/env bash
# tidewell.exe under Debian's 64-bit Wine, in a prefix of this run's own. Wine has no vsock provider:
#   1. the test build listens on TCP 127.0.0.1 (TW_TEST_TCP_PORT) and the host client tw-host reaches it through the
#      vsock transport stand-in, whose listener socket socat joins to that port. Checked: an echo through cmd.exe,
#      exit codes 0, 3, 255 and 300, 1 MiB of stdin copied back byte for byte by a test peer, stderr apart from
#      stdout, an abort (the host client killed) that ends the command's whole process tree, a missing program;
#   2. the release build's "install" registers the service (its configuration read back), a start without vsock
#      ends stopped with code 0, and "uninstall" removes it.
#   usage: check-tidewell-under-wine.sh WINDOWS_OUT_FOLDER LINUX_OUT_FOLDER
set -u
windows=$1 linux=$2
export WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all
wine=/usr/lib/wine/wine64
. "$(dirname "$0")/wine-prefix.sh"
make_scratch wine-tidewell
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  end_wine
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

[ -x "$wine" ] || { echo "wine: no wine64 installed"; exit 1; }
for file in "$windows/tidewell.exe" "$windows/gspawn-win64-helper.exe" "$windows/gspawn-win64-helper-console.exe" \
            "$windows/tests/tidewell-testbuild.exe" "$windows/tests/tw-wine-peer.exe" "$linux/tw-host" \
            "$linux/libvsock_emu.so"; do
  [ -f "$file" ] || { echo "wine: $file is missing"; exit 1; }
done

log=$WINEPREFIX/drive_c/ProgramData/tidewell.log

make_prefix
stage_start=$SECONDS

# 1. The test build on TCP.
cp "$windows/tests/tw-wine-peer.exe" "$WINEPREFIX/drive_c/tw-wine-peer.exe"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
TW_TEST_TCP_PORT=$port "$wine" "$windows/tests/tidewell-testbuild.exe" run > "$work/service.out" 2> "$work/service.err" &
pids+=($!)
wait_for 60 grep -q 'listening' "$log" 2>/dev/null || { fail "the test build is not listening"; cat "$log"; exit 1; }
vsock=$work/vsock
mkdir -p "$vsock"
socat "UNIX-LISTEN:$vsock/port-22222,fork" "TCP:127.0.0.1:$port" 2> "$work/socat.err" &
pids+=($!)
wait_for 10 test -S "$vsock/port-22222" || fail "socat is not listening"

host() { # name, tw-host arguments...: exit code in $code, output in $work/<name>.out and .err
  local name=$1; shift
  VSOCK_EMU_DIR=$vsock LD_PRELOAD=$linux/libvsock_emu.so timeout 60 "$linux/tw-host" --cid 3 "$@" \
    > "$work/$name.out" 2> "$work/$name.err" < "${stdin:-/dev/null}"
  code=$?
}
cmd='C:\windows\system32\cmd.exe'

host echo -- "$cmd" /c echo hello
[ "$code" = 0 ] && [ "$(cat "$work/echo.out")" = $'hello\r' ] || fail "echo: exit $code, output $(od -c "$work/echo.out" | head -3)"

# Exit codes: tw-host ends with the code where it fits, with 255 where it does not; the log has the code itself
# (written as the connection closes, which can be just after tw-host has ended).
for want in 0 3 255 300; do
  host "exit$want" -- "$cmd" /c exit "$want"
  expected=$want
  [ "$want" -gt 255 ] && expected=255
  [ "$code" = "$expected" ] || fail "exit $want: tw-host ended with $code"
  wait_for 10 grep -q "exit $want, " "$log" || fail "exit $want: the service's log has no \"exit $want\""
done

python3 - "$work/input.bin" <<'PY'
import random, sys
random.seed(11)
data = bytearray(random.getrandbits(8) for _ in range(1 << 20))
data[0:4] = b"\r\n\x1a\x00"
open(sys.argv[1], "wb").write(data)
PY
stdin=$work/input.bin host copy -- 'C:\tw-wine-peer.exe' copy
[ "$code" = 0 ] || fail "copy: exit $code: $(cat "$work/copy.err")"
cmp -s "$work/input.bin" "$work/copy.out" || fail "copy: 1 MiB of stdin did not come back byte for byte ($(stat -c %s "$work/copy.out") bytes)"

host streams -- "$cmd" /c 'echo to-out& echo to-err 1>&2'
grep -q 'to-out' "$work/streams.out" && ! grep -q 'to-err' "$work/streams.out" || fail "stdout: $(cat "$work/streams.out")"
grep -q 'to-err' "$work/streams.err" && ! grep -q 'to-out' "$work/streams.err" || fail "stderr: $(cat "$work/streams.err")"

host missing -- 'C:\no\such-program.exe'
[ "$code" = 74 ] || fail "a missing program: tw-host ended with $code"
grep -q 'cannot start the command' "$log" || fail "a missing program: no \"cannot start the command\" in the log"

# Abort: the host client goes away while the command's tree (the peer and the child it starts) runs; closing the
# job ends all of it.
peers() { # the count of tw-wine-peer.exe processes in Wine's process list (Wine's tasklist lists nothing; wmic does)
  run processes wmic process get name,processid
  tr -d '\0' < "$work/processes.out" | grep -ci 'tw-wine-peer.exe'
}
peers_are() { test "$(peers)" = "$1"; }
VSOCK_EMU_DIR=$vsock LD_PRELOAD=$linux/libvsock_emu.so timeout 60 "$linux/tw-host" --cid 3 -- 'C:\tw-wine-peer.exe' tree \
  > "$work/tree.out" 2> "$work/tree.err" < /dev/null &
client=$!
if wait_for 30 peers_are 2; then
  kill "$client"
  wait "$client" 2>/dev/null
  wait_for 20 peers_are 0 || fail "the abort left process(es) of the command's tree: $(tr -d '\0' < "$work/processes.out")"
else
  fail "the command's tree did not start: $(tr -d '\0' < "$work/processes.out") $(cat "$work/tree.out" "$work/tree.err")"
  kill "$client"
fi
echo "wine: the test build's checks took $((SECONDS - stage_start)) s"

# 2. The release build as a service.
stage_start=$SECONDS
mkdir -p "$WINEPREFIX/drive_c/tw"
cp "$windows/tidewell.exe" "$windows/gspawn-win64-helper.exe" "$windows/gspawn-win64-helper-console.exe" \
  "$WINEPREFIX/drive_c/tw/"
run install 'C:\tw\tidewell.exe' install
[ "$code" = 0 ] || fail "install: exit $code"
# Wine's sc has no "qc": the configuration as the service manager keeps it in the registry.
run config reg query 'HKLM\System\CurrentControlSet\Services\tidewell'
config=$(tr -d '\r' < "$work/config.out")
for line in 'ImagePath +REG_(EXPAND_)?SZ +"C:\\tw\\tidewell.exe"' 'Start +REG_DWORD +0x2' 'Type +REG_DWORD +0x10' \
            'DisplayName +REG_SZ +Tidewell'; do
  grep -Eq "$line" <<< "$config" || fail "the service's configuration has no line like '$line': $config"
done
# Wine's sc prints the state after the start's first report; without vsock the service has often stopped by then.
run start sc start tidewell
grep -Eq 'START_PENDING|STOPPED' "$work/start.out" || fail "sc start: exit $code: $(cat "$work/start.out")"
service_stopped() {
  run query sc query tidewell
  grep -q 'STOPPED' "$work/query.out"
}
wait_for 30 service_stopped || fail "the service did not stop without vsock: $(cat "$work/query.out")"
# The service's log is under its own ProgramData, which Wine sets to C:\users\Public for services.
grep -q 'WARN: socket: ' "$WINEPREFIX/drive_c/users/Public/tidewell.log" "$log" 2>/dev/null ||
  fail "the service's log has no failed vsock socket"
grep -Eq 'EXIT_CODE +: +0 ' "$work/query.out" || fail "the service stopped with: $(cat "$work/query.out")"
# That the clean stop is not restarted cannot be seen here: Wine's service manager keeps no failure actions (the
# install's ChangeServiceConfig2 succeeds without storing them: the service's key has no FailureActions value and
# sc qfailure shows nothing), so it restarts no service at all. The simulated machine's service test
# (tidewell_service) checks it, beside a crash that is restarted.
run uninstall 'C:\tw\tidewell.exe' uninstall
[ "$code" = 0 ] || fail "uninstall: exit $code"
run gone sc query tidewell
grep -q 'STOPPED\|RUNNING' "$work/gone.out" && fail "uninstall left the service: $(cat "$work/gone.out")"
echo "wine: the service checks took $((SECONDS - stage_start)) s"

if [ $failed -ne 0 ]; then
  for file in $(find "$WINEPREFIX" -name tidewell.log); do echo "--- $file"; cat "$file"; done
fi
exit $failed
