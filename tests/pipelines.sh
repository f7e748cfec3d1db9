#!/usr/bin/env bash
# The pipelines that scripts write, run as a shell runs them, each program's lines on
# standard error alone:
#   mapmender -o - p.d88 | cmp - expected.d88
#   d88 export x.d88 0 - | cmp - x.raw
# and the same through standard input, and d88's data apart from its diagnostics.
#   pipelines.sh MAPMENDER D88 MAKE_SAMPLE
set -euo pipefail
mapmender=$1 d88=$2 make_sample=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"

fail() {
  echo "FAILED: $*"
  exit 1
}
said() {  # what a run said on standard error, against what it should have
  [ "$(cat err)" = "$1" ] || fail "$2 said '$(cat err)' on standard error"
}

"$make_sample" p.d88 >/dev/null
"$mapmender" -o expected.d88 p.d88 >/dev/null

"$mapmender" -o - p.d88 2>err | cmp - expected.d88 || fail "mapmender -o - p.d88 | cmp - expected.d88"
said completed! "mapmender -o -"
"$mapmender" -o /dev/stdout p.d88 2>err | cmp - expected.d88 || fail "mapmender -o /dev/stdout"
said completed! "mapmender -o /dev/stdout"
"$mapmender" -o - - <p.d88 2>err | cmp - expected.d88 || fail "mapmender -o - - < p.d88"
said completed! "mapmender -o - -"
# shellcheck disable=SC2002  # standard input as a pipe, not as the file
cat p.d88 | "$mapmender" -o - - 2>err | cmp - expected.d88 || fail "cat p.d88 | mapmender -o - -"
said completed! "cat | mapmender"

"$d88" create 2d x.d88 2>/dev/null
"$d88" export x.d88 0 x.raw 2>/dev/null
"$d88" export x.d88 0 - 2>err | cmp - x.raw || fail "d88 export x.d88 0 - | cmp - x.raw"
said completed! "d88 export x.d88 0 -"
"$d88" export x.d88 0 - 2>/dev/null | "$d88" import 2d - - 2>err | cmp - x.d88 ||
  fail "d88 export x.d88 0 - | d88 import 2d - - | cmp - x.d88"
said completed! "d88 import 2d - -"
# shellcheck disable=SC2002
[ "$(cat x.d88 | "$d88" check - 2>err)" = "-: 1 disk, ok" ] || fail "cat x.d88 | d88 check -"
said "" "d88 check -"

# Diagnostics apart: a missing file says so on standard error alone, and the status
# tells a refused image (1) from a bad command line (2).
status=0
out=$("$d88" list nonexist.d88 2>err) || status=$?
if [ -n "$out" ] || [ "$status" != 1 ]; then fail "d88 list nonexist.d88 printed '$out' and exited $status"; fi
said "open error 'nonexist.d88'
ERROR: read disk image 'nonexist.d88': No such file or directory" "d88 list nonexist.d88"
status=0
"$d88" list --all x.d88 >/dev/null 2>&1 || status=$?
[ "$status" = 2 ] || fail "d88 list --all exited $status"
echo "every pipeline holds"
