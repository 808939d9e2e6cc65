#!/usr/bin/env bash
# The layers' check fails, naming the line, on each kind of fault planted in a copy of the tree's sources: an upward
# include inside the stand-in, an upward link of a layer's library, a program including an internal header, a test
# including one by a relative path, and a build file outside the stand-in naming a folder inside it. The unchanged
# copy passes.
#   usage: check-layers-test.sh REPOSITORY
set -u
repository=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/layers-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The sources only (no build trees), as the check reads them.
(cd "$repository" && git ls-files -z --cached --others --exclude-standard 2>/dev/null || find . -path ./out -prune -o -type f -print0) |
  (cd "$repository" && xargs -0 cp --parents -t "$work" 2>/dev/null)
check="$work/platform/winsim/layering/check-layers.py"

failed=0
expect() {  # what, expected exit code, expected line (a fixed string; empty: none)
  local output code
  output=$(python3 "$check" "$work")
  code=$?
  if [ "$code" -eq "$2" ] && { [ -z "$3" ] || grep -qF -- "$3" <<<"$output"; }; then
    echo "ok: $1"
  else
    echo "FAIL: $1: exit code $code, expected $2 and the line \"$3\":"; printf '%s\n' "$output"; failed=1
  fi
}
plant() {  # file, line to add after the file's first line
  cp "$work/$1" "$work/$1.orig"
  sed -i "1a $2" "$work/$1"
}
restore() { mv "$work/$1.orig" "$work/$1"; }

expect "the tree as it is" 0 "layers: every include and link runs to the same layer or down"

plant platform/winsim/ntdll/key_names.cpp '#include "advapi32/sid_text.h"'
expect "ntdll includes advapi32" 1 \
  'platform/winsim/ntdll/key_names.cpp:2: upward include "advapi32/sid_text.h": layer ntdll includes layer advapi32'
restore platform/winsim/ntdll/key_names.cpp

plant platform/winsim/core/diagnostics.cpp '#include "../machine/machine_setup.h"'
expect "core includes the machine layer by a relative path" 1 \
  'platform/winsim/core/diagnostics.cpp:2: upward include "../machine/machine_setup.h": layer core includes layer machine'
restore platform/winsim/core/diagnostics.cpp

plant platform/winsim/CMakeLists.txt 'target_link_libraries(winsim_kernel32 PRIVATE winsim_advapi32)'
expect "kernel32 links advapi32" 1 'winsim_kernel32 links winsim_advapi32, which is not below it'
restore platform/winsim/CMakeLists.txt

program=$(cd "$work" && ls disc-monitor/*.cpp | head -n 1)
plant "$program" '#include "core/failure_injection.h"'
expect "a program includes an internal header" 1 \
  "$program:2: a program includes the stand-in's internal \"core/failure_injection.h\""
restore "$program"

plant sid-tool/tests/path_walk_test.cpp '#include "../../platform/winsim/core/failure_injection.h"'
expect "a test includes an internal header by a relative path" 1 \
  "sid-tool/tests/path_walk_test.cpp:2: includes the stand-in's \"../../platform/winsim/core/failure_injection.h\" by a relative path"
restore sid-tool/tests/path_walk_test.cpp

plant sid-tool/tests/CMakeLists.txt 'target_include_directories(sid_tool_tests PRIVATE ${CMAKE_SOURCE_DIR}/platform/winsim/ntdll)'
expect "a build file names a folder of the stand-in" 1 \
  'sid-tool/tests/CMakeLists.txt:2: names a path inside the stand-in; link its targets instead'
restore sid-tool/tests/CMakeLists.txt
exit $failed
