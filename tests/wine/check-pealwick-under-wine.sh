#!/usr/bin/env bash
# Pealwick64.exe under Debian's 64-bit Wine on a virtual X display (Xvfb), in a prefix of this run's own whose
# programs run in Wine's virtual desktop (800 x 600, with a taskbar and its notification area):
#   1. the prompt starts from C:\Program Files\Qemu-ga with the reboot marker beside it;
#   2. the test peer finds the dialog by its caption, sends it the notification icon's click and reads back the
#      caption, the three control texts, its visibility, the focused control, its rectangle and the work area:
#      compared with the prompt's texts, the focus on "&Reboot now" and the dialog centred in the work area;
#   3. a screenshot of the display is kept as ARTIFACT (PNG);
#   4. a second instance prints "Another instance is running, exiting." and ends with 0;
#   5. "Pealwick64.exe exit" ends with 0, and the prompt quits on its broadcast with 0.
#   usage: check-pealwick-under-wine.sh WINDOWS_OUT_FOLDER ARTIFACT
set -u
windows=$1 artifact=$2
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' WINEDEBUG=-all
wine=/usr/lib/wine/wine64
. "$(dirname "$0")/wine-prefix.sh"
make_scratch wine-pealwick
xvfb=''
prompt=''
finish() {
  [ -n "$prompt" ] && kill "$prompt" 2>/dev/null
  end_wine
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT

[ -x "$wine" ] || { echo "wine: no wine64 installed"; exit 1; }
command -v Xvfb >/dev/null || { echo "wine: no Xvfb installed"; exit 1; }
command -v import >/dev/null || { echo "wine: no ImageMagick import installed"; exit 1; }
for file in "$windows/Pealwick64.exe" "$windows/tests/pealwick-wine-peer.exe"; do
  [ -f "$file" ] || { echo "wine: $file is missing"; exit 1; }
done

# A display of its own: Xvfb picks a free number and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "wine: Xvfb did not start: $(cat "$work/xvfb.log")"; exit 1; }
export DISPLAY=:$(head -n 1 "$work/display")

make_prefix
run desktop reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
run desktop-size reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f

folder="$WINEPREFIX/drive_c/Program Files/Qemu-ga"
mkdir -p "$folder"
cp "$windows/Pealwick64.exe" "$folder/Pealwick64.exe"
cp "$windows/tests/pealwick-wine-peer.exe" "$WINEPREFIX/drive_c/pealwick-wine-peer.exe"
: > "$folder/RebootRequired.lock"

# 1. and 2. The first window of the prefix waits for Wine's desktop process to start; when that takes too long,
# CreateWindow fails with ERROR_INVALID_WINDOW_HANDLE (1400), and the prompt is started again.
for attempt in 1 2 3; do
  "$wine" 'C:\Program Files\Qemu-ga\Pealwick64.exe' > "$work/prompt.out" 2> "$work/prompt.err" < /dev/null &
  prompt=$!
  for _ in $(seq 30); do kill -0 "$prompt" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$prompt" 2>/dev/null && break
  wait "$prompt"
  echo "wine: start $attempt of the prompt ended with $?: $(cat "$work/prompt.out")"
  prompt=''
  grep -q 'CreateWindow failed with 1400' "$work/prompt.out" || break
done
run peer 'C:\pealwick-wine-peer.exe' 'C:\peer.txt'
[ "$code" = 0 ] || fail "the test peer did not find or read the dialog (exit code $code)"
seen=$WINEPREFIX/drive_c/peer.txt
value() { sed -n "s/^$1=//p" "$seen" 2>/dev/null; }
expect() { # name, value
  [ "$(value "$1")" = "$2" ] || fail "$1 is \"$(value "$1")\", not \"$2\""
}
expect caption 'Reboot request'
expect text 'To complete installation of Quorlane Guest Tools you need to reboot your computer.\n\nReboot now?'
expect reboot '&Reboot now'
expect postpone '&Postpone'
expect visible 1
expect focus 104
read -r left top right bottom <<<"$(value window)"
read -r area_left area_top area_right area_bottom <<<"$(value workarea)"
if [ -n "${bottom:-}" ] && [ -n "${area_bottom:-}" ]; then
  # bash's division truncates toward zero, as the prompt's does
  centred_in() {  # left top right bottom of an area: where the dialog's top left corner belongs in it
    echo "$(($1 + (($3 - $1) - (right - left)) / 2)) $(($2 + (($4 - $2) - (bottom - top)) / 2))"
  }
  want=$(centred_in "$area_left" "$area_top" "$area_right" "$area_bottom")
  # Wine's taskbar may take its strip of the work area only after the prompt has read it: then the prompt centred
  # in the whole desktop.
  whole=$(centred_in 0 0 800 600)
  [ "$left $top" = "$want" ] || [ "$left $top" = "$whole" ] ||
    fail "the dialog is at $left $top, not centred at $want in the work area $(value workarea)"
else
  fail "the peer read no rectangles"
fi
echo "wine: the dialog $(value window), the work area $(value workarea)"

# 3.
sleep 1  # the icon's first tick and the dialog's painting
mkdir -p "$(dirname "$artifact")"
import -display "$DISPLAY" -window root "$artifact" || fail "no screenshot taken"
echo "wine: screenshot in $artifact"

# 4. A second instance in the same session ends at once with 0.
run second 'C:\Program Files\Qemu-ga\Pealwick64.exe'
[ "$code" = 0 ] || fail "the second instance ended with $code"
grep -q '^Another instance is running, exiting\.' "$work/second.out" ||
  fail "the second instance wrote \"$(cat "$work/second.out")\""

# 5.
run exit 'C:\Program Files\Qemu-ga\Pealwick64.exe' exit
[ "$code" = 0 ] || fail "Pealwick64.exe exit ended with $code"
for _ in $(seq 100); do kill -0 "$prompt" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$prompt" 2>/dev/null; then
  fail "the prompt did not quit on the exit broadcast"
else
  wait "$prompt"
  code=$?
  prompt=''
  [ "$code" = 0 ] || fail "the prompt ended with $code"
fi

if [ $failed -ne 0 ]; then
  echo "--- the peer read"; cat "$seen" 2>/dev/null
  echo "--- the prompt's output"; cat "$work/prompt.out" "$work/prompt.err"
fi
echo "wine: the check took $((SECONDS - start)) s"
exit $failed
