#!/usr/bin/env bash
# The main road on a machine folder as scripts/main-road.sh keeps it: a folder holding anything but an earlier road's
# machine is refused and left as it was; an earlier road's machine is replaced, the road passes, and its machine's
# services are stopped, as the summary says.
#   usage: main_road_test.sh LINUX_OUT_FOLDER
set -u
bin=$1
road=$(dirname "$0")/main_road.py
work=$(mktemp -d "${TMPDIR:-/tmp}/road-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir "$work/notes"
printf 'my notes\n' > "$work/notes/notes.txt"
python3 "$road" --bin "$bin" --machine "$work/notes" > "$work/refused.out" 2>&1
code=$?
[ $code = 2 ] || fail "a folder of notes: exit code $code, expected 2: $(cat "$work/refused.out")"
[ "$(ls -A "$work/notes")" = notes.txt ] && [ "$(cat "$work/notes/notes.txt")" = "my notes" ] ||
  fail "the folder of notes was changed"
grep -q "is no machine of an earlier road" "$work/refused.out" || fail "no reason given: $(cat "$work/refused.out")"

# An earlier road's machine, with a file of its own: replaced.
mkdir "$work/machine"
printf 'earlier\n' > "$work/machine/main-road-machine"
printf 'left over\n' > "$work/machine/leftover.txt"
python3 "$road" --bin "$bin" --machine "$work/machine"
code=$?
[ $code = 0 ] || fail "the road ended with $code"
[ ! -e "$work/machine/leftover.txt" ] || fail "the earlier machine was not replaced"
[ -f "$work/machine/main-road-machine" ] || fail "the machine is not marked as the road's"
services=$("$bin/winsim" service "$work/machine" list)
for name in Discwarden tidewell; do
  grep -Eq "^$name +STOPPED " <<<"$services" || fail "$name is not stopped: $services"
done
exit $failed
