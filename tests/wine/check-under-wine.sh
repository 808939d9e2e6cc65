#!/usr/bin/env bash
# pipewell and kitwright under Debian's Wine, in a prefix of this run's own:
#   1. pipewell copies 1 MiB of binary input (CR LF, lone CR and LF, 0x1A, NUL) byte for byte;
#   2. kitwright installs from a folder mapped as a CD-ROM drive D: labelled "ql-tools-win" that carries
#      stand-in tools built for Windows: its exit code, install log, install folder and registry (machine PATH, whose
#      Cyrillic and Japanese folders stay whole, OLE DefaultAccessPermission) are checked; a second run ends with
#      "This is the same version, exiting.";
#   3. without the disc, kitwright installs from its own folder "C:\Dépôt Å" under the ANSI code page 1252 (Wine
#      takes it from the locale: C.UTF-8 gives an English Windows'); the driver tool, which prints its arguments,
#      gets the INF path below that folder, blank included, as one argument.
# The 32-bit builds (out/windows) run under wine32 where this machine executes 32-bit programs; where it cannot
# (a kernel without 32-bit support), the 64-bit builds of the same sources (out/windows/x64) run under wine64.
#   usage: check-under-wine.sh WINDOWS_OUT_FOLDER
set -u
windows=$1
export WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all LANG=C.UTF-8 LC_ALL=C.UTF-8
. "$(dirname "$0")/wine-prefix.sh"
make_scratch wine-pipewell-kitwright
finish() {
  end_wine
  rm -rf "$work"
}
trap finish EXIT

if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  # A 32-bit prefix: in a 64-bit one the 32-bit installer rightly finds a 64-bit Windows and picks its files.
  export WINEARCH=win32
  wine=wine programs=$windows bits=32
elif [ -x /usr/lib/wine/wine64 ]; then
  echo "wine: this machine executes no 32-bit programs (wine32 cannot start): the 64-bit builds run under wine64"
  wine=/usr/lib/wine/wine64 programs=$windows/x64 bits=64
else
  echo "wine: no Wine installed"; exit 1
fi
for program in pipewell.exe kitwright.exe tool-standin.exe; do
  [ -f "$programs/$program" ] || { echo "wine: $programs/$program is missing"; exit 1; }
done

make_prefix

# 1. pipewell.
python3 - "$work/input.bin" <<'PY'
import random, sys
random.seed(7)
data = bytearray(random.getrandbits(8) for _ in range(1 << 20))
for at, piece in ((0, b"\r\n"), (100, b"\r"), (200, b"\n"), (300, b"\x1a"), (400, b"\x00\x1a\r\n"), ((1 << 20) - 2, b"\r\n")):
    data[at:at + len(piece)] = piece
open(sys.argv[1], "wb").write(data)
PY
start=$SECONDS
stdin=$work/input.bin run pipewell "$programs/pipewell.exe" 'C:\copy.bin'
[ "$code" = 0 ] || fail "pipewell exited with $code: $(cat "$work/pipewell.err")"
cmp -s "$work/input.bin" "$WINEPREFIX/drive_c/copy.bin" || fail "pipewell's copy differs from its input"
echo "wine: pipewell ($bits-bit) copied 1 MiB in $((SECONDS - start)) s"

# 2. The tools disc: D: a CD-ROM drive whose label is read from .windows-label in the folder's root.
disc=$work/disc
mkdir -p "$disc/crashbell/w7/x86" "$disc/crashbell/w10/x86"
printf '1.2.3\r\n' > "$disc/VERSION"
printf 'ql-tools-win' > "$disc/.windows-label"
cp "$programs/kitwright.exe" "$disc/setup.exe"
cp "$programs/pipewell.exe" "$disc/pipewell.exe"
for tool in certutil.exe msiexec.exe powershell.exe padloader32.exe Pealwick32.exe Discwarden32.exe laterpurge32.exe; do
  cp "$programs/tool-standin.exe" "$disc/$tool"
done
for package in tsq_guesttools_x32.msi qemu-ga-i386.msi qemu-ga-i386-7.0.0.msi qemu-ga-i386-8.2.0.msi; do
  printf 'package %s' "$package" > "$disc/$package"
done
printf '[Version]\r\n' | tee "$disc/crashbell/w7/x86/crashbell.inf" > "$disc/crashbell/w10/x86/crashbell.inf"
printf 'certificate' > "$disc/ROOT1-test.cer"
printf '@echo off\r\n' > "$disc/ql-firstboot.bat"
ln -s "$disc" "$WINEPREFIX/dosdevices/d:"
run drives reg add 'HKLM\Software\Wine\Drives' /v d: /d cdrom /f
[ "$code" = 0 ] || fail "reg add exited with $code"
# A machine PATH with folders whose letters the ANSI code page 1252 lacks.
path_before='C:\windows\system32;C:\windows;C:\windows\system32\wbem;C:\Программы\bin;C:\日本\tools'
run path reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH /t REG_EXPAND_SZ \
  /d "$path_before" /f
[ "$code" = 0 ] || fail "reg add of PATH exited with $code"
end_wine

start=$SECONDS
run install 'D:\setup.exe'
echo "wine: the install ran in $((SECONDS - start)) s with exit code $code"
log=$WINEPREFIX/drive_c/windows/ql-tools.log
[ "$code" = 0 ] || fail "kitwright exited with $code"
expect_line() { # text that a line of the log must end with
  grep -qF -- "$1" "$log" || fail "the install log has no line \"$1\""
}
expect_line "D: name=ql-tools-win fs="
expect_line "Ql Guest Tools installation started, version: 1.2.3."
expect_line 'Running certutil.exe -f -addstore ROOT "D:\ROOT1-test.cer"'
expect_line 'certutil.exe (stand-in) -f -addstore ROOT "D:\ROOT1-test.cer"'
expect_line 'Running "D:\padloader32.exe" "ACPI\QEMU0001" "D:\crashbell\w'
expect_line 'padloader32.exe (stand-in) "ACPI\QEMU0001" "D:\crashbell\w'
expect_line 'Running "c:\Program Files\Qemu-ga\Discwarden.exe" install-run'
expect_line 'Discwarden.exe (stand-in) install-run'
expect_line 'Running msiexec /i "D:\tsq_guesttools_x32.msi" /quiet /qn /norestart'
expect_line 'msiexec.exe (stand-in) /i "D:\tsq_guesttools_x32.msi" /quiet /qn /norestart'
expect_line 'Copying D:\setup.exe to c:\Program Files\Qemu-ga\kitwright.exe'
grep -q $'\r$' "$log" || fail "the install log's lines do not end in CR LF"
folder="$WINEPREFIX/drive_c/Program Files/Qemu-ga"
for file in VERSION pipewell.exe Pealwick.exe Discwarden.exe kitwright.exe; do
  [ -f "$folder/$file" ] || fail "the install folder has no $file"
done
cmp -s "$disc/pipewell.exe" "$folder/pipewell.exe" || fail "pipewell.exe was not copied whole"

# The registry, as Wine writes it to system.reg once its server has ended.
end_wine
python3 - "$WINEPREFIX/system.reg" "$path_before" <<'PY' || failed=1
import re, sys
text = open(sys.argv[1], encoding="utf-8", errors="replace").read()
def wine_escaped(value):  # as Wine writes a string into its registry files
    return "".join("\\\\" if c == "\\" else '\\"' if c == '"' else c if ord(c) < 128 else "\\x%x" % ord(c) for c in value)
def key(name):
    match = re.search(r"^\[" + re.escape(name) + r"\][^\n]*\n(.*?)(?=^\[|\Z)", text, re.M | re.S | re.I)
    return match.group(1) if match else None
environment = key(r"System\\CurrentControlSet\\Control\\Session Manager\\Environment")
path = re.search(r'^"PATH"=str\(2\):"(.*)"$', environment or "", re.M | re.I)
if not path or path.group(1) != wine_escaped(sys.argv[2] + r";c:\Program Files\Qemu-ga"):
    print("FAIL: the machine PATH is", path.group(0) if path else "missing"); sys.exit(1)
ole = key(r"Software\\Microsoft\\Ole")
value = re.search(r'^"DefaultAccessPermission"=hex:([0-9a-f,\\\n ]*)', ole or "", re.M)
data = bytes.fromhex(re.sub(r"[^0-9a-f]", "", value.group(1))) if value else b""
expected = bytes.fromhex(
    "01000480700000008000000000000000140000000200 5c00 0400 0000"
    "00001400 03000000 010100000000000514000000"
    "00001400 07000000 01010000000000050a000000"
    "00001400 03000000 010100000000000512000000"
    "00001800 07000000 01020000000000052000000020020000"
    "01020000000000052000000020020000 01020000000000052000000020020000".replace(" ", ""))
if data != expected:
    print("FAIL: DefaultAccessPermission is", data.hex()); sys.exit(1)
print("wine: machine PATH (its Cyrillic and Japanese folders whole) and DefaultAccessPermission are as installed")
PY

run again 'D:\setup.exe'
[ "$code" = 0 ] || fail "the second run exited with $code"
[ "$(grep -c 'This is the same version, exiting.' "$log")" = 1 ] || fail "the second run did not end as the same version"

# 3. A folder with a non-ASCII name and no tools disc.
rm "$WINEPREFIX/dosdevices/d:"
cp -r "$disc" "$WINEPREFIX/drive_c/Dépôt Å"
end_wine
start=$SECONDS
run own 'C:\Dépôt Å\setup.exe' /force
echo "wine: the install from C:\Dépôt Å ran in $((SECONDS - start)) s with exit code $code"
[ "$code" = 0 ] || fail "kitwright from C:\Dépôt Å exited with $code"
LC_ALL=C grep -qF "$(printf 'Installing from C:\\D\xe9p\xf4t \xc5\r')" "$log" ||
  fail "the install log has no line \"Installing from C:\Dépôt Å\" in code page 1252"
[ "$(grep -c 'Ql Guest Tools installation started, version: 1.2.3.' "$log")" = 2 ] ||
  fail "the install from C:\Dépôt Å did not start"
inf_argument=$(printf 'padloader32.exe (stand-in) argument 2: C:\\D\xe9p\xf4t \xc5\\crashbell\\w')
LC_ALL=C grep -F "$inf_argument" "$log" | LC_ALL=C grep -q $'x86\\\\crashbell\\.inf\r$' ||
  fail "the driver tool did not get the INF path below C:\Dépôt Å as one argument"

if [ $failed -ne 0 ]; then
  echo "--- install log"; cat "$log" 2>/dev/null
  echo "--- kitwright's error output"; cat "$work/install.err"
fi
exit $failed
