#!/usr/bin/env bash
# Checks that the given Windows executables start on Windows XP: every call they import must be on the list of
# allowed calls (tests/xp-imports.txt: DLL, call, the minimum Windows Microsoft documents), from that DLL, with a
# minimum no later than Windows XP. Each import that fails is named.
#   usage: check-xp-imports.sh OBJDUMP LIST EXE...
set -u
objdump=$1 list=$2; shift 2

# "<dll> <call> <minimum>" for every listed call, the minimum taken where none is documented.
allowed=$(awk '!/^[ \t]*(#|$)/ { print tolower($1), $2, ($3 == "none" ? $4 : $3) }' "$list") ||
  { echo "cannot read: $list"; exit 1; }

failed=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "missing: $exe"; failed=1; continue
  fi
  listing=$("$objdump" -p "$exe") || { echo "cannot read: $exe"; failed=1; continue; }
  # "<dll> <call>" for every import by name.
  imports=$(printf '%s\n' "$listing" | awk '
    /^[ \t]*DLL Name:/ { dll = tolower($3); next }
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[^ ]+$/ { print dll, $3 }
    /^$/ { if (seen_functions) dll = "" }
    dll != "" && /Member-Name/ { seen_functions = 1 }')
  verdicts=$(awk -v exe="$(basename "$exe")" '
    NR == FNR { minimum[$1 " " $2] = $3; next }
    NF == 2 {
      count++
      key = $1 " " $2
      if (!(key in minimum)) { print "not on the list: " exe ": " $1 "!" $2; bad = 1 }
      else if (minimum[key] != "2000" && minimum[key] != "XP") {
        print "newer than XP: " exe ": " $1 "!" $2 " (Windows " minimum[key] ")"; bad = 1
      }
    }
    END {
      if (count == 0) { print "no imports read: " exe; bad = 1 }
      else if (!bad) print "ok: " exe ": " count " imports, all on the list for Windows XP"
      exit bad
    }' <(printf '%s\n' "$allowed") <(printf '%s\n' "$imports"))
  status=$?
  printf '%s\n' "$verdicts"
  [ $status -eq 0 ] || failed=1
done
exit $failed
