# Sourced by the checks under Wine, which set $work (their scratch folder, the prefix below it) and, before they run
# anything, $wine (the loader): failure reporting, running a Wine program, making the prefix, waiting for a condition
# and ending its wineserver.
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Output of Wine programs goes to files, never into a pipe (a process Wine starts may hold it open).
run() { # name, program and arguments: exit code in $code, output in $work/<name>.out and .err; input from $stdin
  local name=$1; shift
  "$wine" "$@" > "$work/$name.out" 2> "$work/$name.err" < "${stdin:-/dev/null}"
  code=$?
}

# The prefix, made whole before anything runs in it (wineboot goes on in the background after its first program);
# $start is when it began.
make_prefix() {
  start=$SECONDS
  run wineboot wineboot --init
  wineserver -w >/dev/null 2>&1
  echo "wine: the prefix took $((SECONDS - start)) s"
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
