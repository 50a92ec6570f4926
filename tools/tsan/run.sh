#!/usr/bin/env bash
# Builds tools/tsan/harness.cpp (the parallel loops, without R) and the units
# it calls with gcc's ThreadSanitizer and runs it. Exits non-zero on any race
# report or mismatch.
#   tools/tsan/run.sh [NAME]
set -uo pipefail
name=${1:-tsan}
top=$(cd "$(dirname "$0")/../.." && pwd)
work=/tmp/kw-$name-tsan
mkdir -p "$work"
${CXX:-g++} -std=c++17 -O1 -g -fsanitize=thread -ffp-contract=off -pthread \
  "$top/tools/tsan/harness.cpp" "$top/src/inbreeding.cpp" "$top/src/parent_pairs.cpp" \
  "$top/src/triplets.cpp" -o "$work/harness" || exit 1
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" "$work/harness"
