#!/usr/bin/env bash
# Discwarden64.exe under Debian's 64-bit Wine, in a prefix of this run's own served by one persistent wineserver (a
# server that ends takes its services with it, and the next one starts the automatic ones again):
#   1. "install" registers the service, its event source and the prompt's Run value: read back with reg query;
#   2. with "DebugLog" 1 the service starts and runs; its debug log (UTF-16 with one byte-order mark) has the start;
#   3. "instal", mistyped, from a console while it runs ends with 0 and leaves the running service's log as it was;
#   4. the service stops with exit code 0, its log ending with the stop;
#   5. "install" again updates the registration, ends with 0 and keeps the "DebugLog" set by hand.
# What Wine does not do, so the check cannot show it: Wine lists no sessions (WTSEnumerateSessionsW gives none, so no
# prompt is started), and GetDriveTypeW answers DRIVE_UNKNOWN for every volume GUID path, so no CD-ROM volume is
# watched and no media arrival reaches the service; Wine's event log keeps no events to read back, so the event
# source is checked by its registration.
#   usage: check-discwarden-under-wine.sh WINDOWS_OUT_FOLDER
set -u
windows=$1
export WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all
wine=/usr/lib/wine/wine64
. "$(dirname "$0")/wine-prefix.sh"
make_scratch wine-discwarden
finish() {
  end_wine
  rm -rf "$work"
}
trap finish EXIT

[ -x "$wine" ] || { echo "wine: no wine64 installed"; exit 1; }
[ -f "$windows/Discwarden64.exe" ] || { echo "wine: $windows/Discwarden64.exe is missing"; exit 1; }

make_prefix
wineserver -p > "$work/server.log" 2>&1  # returns once the server listens
folder="$WINEPREFIX/drive_c/Program Files/Qemu-ga"
mkdir -p "$folder"
cp "$windows/Discwarden64.exe" "$folder/Discwarden64.exe"
program='C:\Program Files\Qemu-ga\Discwarden64.exe'
service_key='HKLM\System\CurrentControlSet\Services\Discwarden'
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\Discwarden'
log=$folder/Discwarden.log

state_is() { # STATE name as sc query prints it
  run query sc query Discwarden
  grep -Eq "STATE +: +[0-9]+ +$1" "$work/query.out"
}
expect_lines() { # name of a reg query output, then one extended regular expression per line it must hold
  local name=$1; shift
  local text
  text=$(tr -d '\r' < "$work/$name.out")
  for line in "$@"; do
    grep -Eq "$line" <<< "$text" || fail "$name has no line like '$line': $text"
  done
}
log_text() { iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r'; }
log_has() { log_text | grep -Fq "] $1"; }

# 1.
run install "$program" install
[ "$code" = 0 ] || fail "install ended with $code: $(cat "$work/install.out")"
grep -qx 'Service successfully installed.' <(tr -d '\r' < "$work/install.out") ||
  fail "install wrote \"$(cat "$work/install.out")\""
run service reg query "$service_key"
expect_lines service 'ImagePath +REG_(EXPAND_)?SZ +"C:\\Program Files\\Qemu-ga\\Discwarden64\.exe"$' \
  'Start +REG_DWORD +0x2$' 'Type +REG_DWORD +0x10$' 'ErrorControl +REG_DWORD +0x1$' \
  'DisplayName +REG_SZ +Quorlane Guest Tools Updater$' \
  'Description +REG_SZ +Monitors for Guest Tools CD to appear and then automatically starts the installation\.$' \
  'DebugLog +REG_DWORD +0x0$'
run source reg query "$source_key"
expect_lines source 'CategoryCount +REG_DWORD +0x0$' 'TypesSupported +REG_DWORD +0x7$' \
  'EventMessageFile +REG_(EXPAND_)?SZ +C:\\Program Files\\Qemu-ga\\Discwarden64\.exe$'
run autorun reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' /v QlPealwick
expect_lines autorun 'QlPealwick +REG_SZ +"C:\\Program Files\\Qemu-ga\\Pealwick\.exe"$'

# 2.
run debuglog reg add "$service_key" /v DebugLog /t REG_DWORD /d 1 /f
[ "$code" = 0 ] || fail "reg add of \"DebugLog\" ended with $code: $(cat "$work/debuglog.out" "$work/debuglog.err")"
run start sc start Discwarden
[ "$code" = 0 ] || fail "sc start ended with $code: $(cat "$work/start.out" "$work/start.err")"
wait_for 30 state_is RUNNING || fail "the service does not run: $(cat "$work/query.out")"
wait_for 10 log_has 'SvcMain: waiting for stop event' ||
  fail "the debug log has no wait for the stop: $(log_text)"
[ "$(head -c 2 "$log" | od -An -tx1 | tr -d ' ')" = fffe ] || fail "the debug log does not begin with a byte-order mark"
for line in '======================================================' 'Service started. Product version: 1.2.9' \
            'SvcMain() started'; do
  log_has "$line" || fail "the debug log has no \"$line\""
done
sessions=$(log_text | sed -n 's/.*] Found \([0-9]*\) active sessions$/\1/p')
echo "wine: the service found ${sessions:-no} sessions"

# 3.
cp "$log" "$work/log-before"
run console "$program" instal
[ "$code" = 0 ] || fail "a console start ended with $code"
cmp -s "$log" "$work/log-before" || fail "a console start changed the running service's debug log: $(log_text)"

# 4.
run stop sc stop Discwarden
wait_for 30 state_is STOPPED || fail "the service did not stop: $(cat "$work/query.out")"
grep -Eq 'WIN32_EXIT_CODE +: +0 ' "$work/query.out" || fail "the service stopped with: $(cat "$work/query.out")"
[ "$(log_text | tail -n 2 | sed 's/^.*] //' | tr '\n' '|')" = 'SvcMain() finished|Service stopped|' ] ||
  fail "the debug log does not end with the stop: $(log_text)"
[ "$(LC_ALL=C grep -c $'\xff\xfe' "$log")" = 1 ] || fail "the debug log has more than one byte-order mark"

# 5.
run again "$program" INSTALL
[ "$code" = 0 ] || fail "the second install ended with $code: $(cat "$work/again.out")"
grep -qx 'Service is already installed, updating the path to executable.' <(tr -d '\r' < "$work/again.out") ||
  fail "the second install wrote \"$(cat "$work/again.out")\""
run service-again reg query "$service_key" /v DebugLog
expect_lines service-again 'DebugLog +REG_DWORD +0x1$'
run source-again reg query "$source_key"
expect_lines source-again 'EventMessageFile +REG_(EXPAND_)?SZ +C:\\Program Files\\Qemu-ga\\Discwarden64\.exe$'

[ $failed -ne 0 ] && { echo "--- the debug log"; log_text; }
echo "wine: the check took $((SECONDS - start)) s"
exit $failed
