#!/usr/bin/env bash
# tarn-sandbox-helper as a process: every invocation ends with status 2, prints nothing and leaves
# the result file it is given untouched.
set -u
helper=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/result.txt"
failures=0

check() { # description, then the arguments
  local what=$1; shift
  "$helper" "$@" >"$work/out" 2>"$work/err"
  local status=$?
  if [ "$status" -ne 2 ] || [ -s "$work/out" ] || [ -s "$work/err" ]; then
    echo "FAIL: $what: status $status, stdout '$(cat "$work/out")', stderr '$(cat "$work/err")'"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}

check "no arguments"
check "helper switch alone" --norrow-sandbox-helper
check "helper switch with a result file" --norrow-sandbox-helper "--tarn-helper-result=$work/result.txt"
if [ ! -f "$work/result.txt" ] || [ -s "$work/result.txt" ]; then
  echo "FAIL: the result file was changed or removed"; failures=$((failures + 1))
fi
check "unknown option" --frobnicate
check "option in the first position" "--tarn-helper-result=$work/result.txt" --norrow-sandbox-helper
exit $((failures > 0))
