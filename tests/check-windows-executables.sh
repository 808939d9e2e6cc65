#!/usr/bin/env bash
# Checks each Windows executable of the table against what `file` reports for it, and that it carries no debug
# sections (the release executables are stripped).
#   usage: check-windows-executables.sh WINDOWS_OUT_FOLDER TABLE OBJDUMP
set -u
dir=$1 table=$2 objdump=$3
failed=0
while read -r name expected; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ ! -f "$dir/$name" ]; then
    echo "missing: $dir/$name"; failed=1; continue
  fi
  got=$(file -b "$dir/$name")
  case "$got" in
    "$expected"*) ;;
    *) echo "wrong: $name: $got (expected $expected)"; failed=1; continue ;;
  esac
  debug=$("$objdump" -h "$dir/$name" | awk '$2 ~ /^\.debug/ { print $2 }' | tr '\n' ' ')
  if [ -n "$debug" ]; then
    echo "not stripped: $name: $debug"; failed=1
  else
    echo "ok: $name: $got, no debug sections"
  fi
done < "$table"
exit $failed
