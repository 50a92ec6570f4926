#!/usr/bin/env bash
# Builds the package with AddressSanitizer and UndefinedBehaviorSanitizer
# (gcc) into a private library and runs the test files against it.
# Exits non-zero on any sanitizer report or test failure.
#   tools/sanitize.sh [NAME] [TEST_FILE...]   (default: every test file)
set -uo pipefail
name=${1:-sanitize}
shift || true
top=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/kw-$name-asan
mkdir -p "$work/lib" "$work/src" "$work/logs"
rm -rf "$work/logs"/*
source "$top/tools/copy-tree.sh"
copy_tree "$work/src/kinwise"

flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cat > "$work/Makevars" <<MAKEVARS
CXXFLAGS = -g -O1 $flags
CXX17FLAGS = -g -O1 $flags
CFLAGS = -g -O1 $flags
LDFLAGS = $flags
MAKEVARS

libasan=$(gcc -print-file-name=libasan.so)
libubsan=$(gcc -print-file-name=libubsan.so)
if [ ! -e "$libasan" ]; then
  echo "libasan.so not found (gcc -print-file-name=libasan.so)" >&2
  exit 2
fi

echo "building with $flags"
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-docs --no-test-load -l "$work/lib" \
  "$work/src/kinwise" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  files=("$top"/tests/testthat/test-*.R)
fi

# R's own allocations are not freed at exit, so leak checking is off; every
# other report aborts the process (halt_on_error, -fno-sanitize-recover).
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:halt_on_error=1:abort_on_error=0:detect_odr_violation=0:log_path=$work/logs/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$work/logs/ubsan"
export KINWISE_SANITIZER=asan

status=0
for file in "${files[@]}"; do
  echo "== $(basename "$file")"
  LD_PRELOAD="$libasan $libubsan" R_LIBS="$work/lib" Rscript -e "
    res <- as.data.frame(testthat::test_file('$file', package = 'kinwise', load_package = 'installed',
                                             reporter = 'summary', stop_on_failure = FALSE))
    cat(sprintf('%d expectations passed, %d failed, %d skipped\n', sum(res\$nb) - sum(res\$failed), sum(res\$failed), sum(res\$skipped)))
  " > "$work/logs/$(basename "$file").out" 2>&1
  rc=$?
  tail -n 1 "$work/logs/$(basename "$file").out"
  if [ "$rc" -ne 0 ]; then
    echo "   R exited with status $rc"
    status=1
  fi
done

reports=$(grep -l -E "ERROR: AddressSanitizer|runtime error:|ERROR: LeakSanitizer" "$work"/logs/asan* "$work"/logs/ubsan* "$work"/logs/*.out 2>/dev/null | sort -u)
if [ -n "$reports" ]; then
  echo "sanitizer reports:"
  for r in $reports; do echo "--- $r"; grep -A30 -E "ERROR: AddressSanitizer|runtime error:" "$r" | head -60; done
  status=1
else
  echo "no sanitizer reports"
fi
exit $status
