#!/usr/bin/env bash
# The XP import check fails, naming the call, on a 32-bit program that imports CompareStringOrdinal (Windows Vista and
# later): with the project's list, where the call is not listed, and with that list and the call listed as Vista.
#   usage: check-xp-imports-test.sh OBJDUMP LIST PROGRAM
set -u
objdump=$1 list=$2 program=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/xp-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
printf 'kernel32.dll CompareStringOrdinal Vista\n' | cat "$list" - > "$work/with-vista.txt"

failed=0
name=$(basename "$program")
while IFS='|' read -r what list_file line; do
  output=$("$(dirname "$0")/check-xp-imports.sh" "$objdump" "$list_file" "$program")
  code=$?
  if [ $code -eq 1 ] && grep -qxF -- "$line" <<<"$output"; then
    echo "ok: $what: $line"
  else
    echo "FAIL: $what: exit code $code, expected 1 and the line \"$line\":"; printf '%s\n' "$output"; failed=1
  fi
done <<EOF_CASES
not listed|$list|not on the list: $name: kernel32.dll!CompareStringOrdinal
listed as Vista|$work/with-vista.txt|newer than XP: $name: kernel32.dll!CompareStringOrdinal (Windows Vista)
EOF_CASES
exit $failed
