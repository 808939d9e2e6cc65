# Sourced by the checks under Wine, which make their scratch folder $work with make_scratch and set, before they run
# anything, $wine (the loader): failure reporting, running a Wine program, making the prefix, waiting for a condition
# and ending its wineserver.
failed=0

# "pid start-time" of a running process; nothing when it is gone.
process_identity() { # pid
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  set -- $1 ${stat##*) }   # the fields after the command name: state is the 3rd field, the start time the 22nd
  echo "$1 ${21}"
}

# The check's scratch folder $work: a new folder NAME-XXXXXX in the temporary folder, holding the prefix
# ($WINEPREFIX) and Wine's own temporary files (TMPDIR, where the wineserver keeps its folder). Scratch folders that
# earlier runs of the check left (a run killed at its time limit cannot remove its own) are removed first, once the
# run that made each has ended, together with a wineserver still serving their prefix.
make_scratch() { # name
  local base=${TMPDIR:-/tmp} old owner
  for old in "$base/$1"-*; do
    [ -f "$old/owner" ] || continue
    owner=$(cat "$old/owner")
    [ "$(process_identity "${owner%% *}")" = "$owner" ] && continue
    WINEPREFIX=$old/prefix TMPDIR=$old/tmp wineserver -k >/dev/null 2>&1
    rm -rf "$old"
  done
  work=$(mktemp -d "$base/$1-XXXXXX") || { echo "wine: cannot make a scratch folder in $base"; exit 1; }
  process_identity $$ > "$work/owner"
  mkdir "$work/tmp"
  export TMPDIR=$work/tmp WINEPREFIX=$work/prefix
}
fail() { echo "FAIL: $*"; failed=1; }

# Output of Wine programs goes to files, never into a pipe (a process Wine starts may hold it open).
run() { # name, program and arguments: exit code in $code, output in $work/<name>.out and .err; input from $stdin
  local name=$1; shift
  "$wine" "$@" > "$work/$name.out" 2> "$work/$name.err" < "${stdin:-/dev/null}"
  code=$?
}

# The prefix, made whole before anything runs in it (wineboot goes on in the background after its first program);
# $start is when it began. A wineboot that fails ends the check, with its output.
make_prefix() {
  start=$SECONDS
  run wineboot wineboot --init
  wineserver -w >/dev/null 2>&1
  echo "wine: the prefix took $((SECONDS - start)) s"
  if [ "$code" != 0 ] || [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
    echo "FAIL: wineboot ended with $code and left no whole prefix: $(cat "$work/wineboot.out" "$work/wineboot.err")"
    exit 1
  fi
}

wait_for() { # seconds, command...: TRUE once the command succeeds
  local until=$((SECONDS + $1)); shift
  while ! "$@"; do
    [ $SECONDS -lt $until ] || return 1
    sleep 0.5
  done
}

# Ends every process of the prefix and its wineserver, and waits for them.
end_wine() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
}
