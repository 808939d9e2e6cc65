#!/usr/bin/env bash
# Checks that the given Windows executables import from Windows' own system DLLs only (nothing that would have to
# ship beside them, such as a C++ run-time, a thread library or GLib).
#   usage: check-system-imports.sh OBJDUMP EXE...
set -u
objdump=$1; shift

system_dlls=' advapi32.dll comctl32.dll crypt32.dll dnsapi.dll gdi32.dll iphlpapi.dll kernel32.dll msvcrt.dll
 ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll setupapi.dll shell32.dll shlwapi.dll user32.dll userenv.dll
 version.dll winmm.dll ws2_32.dll wtsapi32.dll '

system_dlls=" $(echo $system_dlls) "
failed=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "missing: $exe"; failed=1; continue
  fi
  listing=$("$objdump" -p "$exe") || { echo "cannot read: $exe"; failed=1; continue; }
  dlls=$(printf '%s\n' "$listing" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
  if [ -z "$dlls" ]; then
    echo "no imports read: $exe"; failed=1; continue
  fi
  bad=0
  for dll in $dlls; do
    case "$system_dlls" in *" $dll "*) ;; *) echo "not a system DLL: $(basename "$exe"): $dll"; bad=1 ;; esac
  done
  [ $bad -eq 0 ] && echo "ok: $(basename "$exe"): $(echo $dlls)"
  [ $bad -eq 0 ] || failed=1
done
exit $failed
