#!/usr/bin/env bash
# The shared library exports exactly the documented functions and nothing else.
set -eu
library=$1
expected=$2
actual=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TtWwBbDdRrVvi]$/ {print $3}' | sed 's/@.*//' | sort -u)
if ! diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
  echo "exported symbols differ from $expected (< expected, > exported)"
  exit 1
fi
echo "exports match: $(printf '%s\n' "$actual" | wc -l) functions"
