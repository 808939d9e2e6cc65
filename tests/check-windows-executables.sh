#!/usr/bin/env bash
# Checks each Windows executable of the table against what `file` reports for it.
set -u
dir=$1 table=$2
failed=0
while read -r name expected; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ ! -f "$dir/$name" ]; then
    echo "missing: $dir/$name"; failed=1; continue
  fi
  got=$(file -b "$dir/$name")
  case "$got" in
    "$expected"*) echo "ok: $name: $got" ;;
    *) echo "wrong: $name: $got (expected $expected)"; failed=1 ;;
  esac
done < "$table"
exit $failed
