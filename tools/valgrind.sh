#!/usr/bin/env bash
# Runs the test files under valgrind (memcheck) against a private build with
# debug information, and fails on any memcheck error whose stack passes
# through the package's own library (kinwise.so). R's own known noise is
# suppressed, and errors only in R or system libraries are listed apart.
#   tools/valgrind.sh [NAME] [TEST_FILE...]   (default: every test file)
set -uo pipefail
name=${1:-valgrind}
shift || true
top=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/kw-$name-vg
mkdir -p "$work/lib" "$work/src" "$work/logs"
rm -rf "$work/logs"/*
source "$top/tools/copy-tree.sh"
copy_tree "$work/src/kinwise"

cat > "$work/Makevars" <<'MAKEVARS'
CXXFLAGS = -g -O1
CXX17FLAGS = -g -O1
MAKEVARS
R_MAKEVARS_USER="$work/Makevars" R CMD INSTALL --no-docs -l "$work/lib" "$work/src/kinwise" \
  > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }

# R keeps memory until exit and uses uninitialised padding in its
# serialisation and byte-code; these are not the package's.
cat > "$work/r.supp" <<'SUPP'
{
   r-reachable-at-exit
   Memcheck:Leak
   ...
   obj:*/libR.so*
}
{
   r-serialize-padding
   Memcheck:Param
   write(buf)
   ...
   fun:R_WriteConnection
}
{
   r-compress-padding
   Memcheck:Cond
   ...
   obj:*/libz.so*
}
SUPP

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  files=("$top"/tests/testthat/test-*.R)
fi

export KINWISE_SANITIZER=valgrind
status=0
for file in "${files[@]}"; do
  base=$(basename "$file" .R)
  echo "== $base"
  R_LIBS="$work/lib" R --vanilla --slave \
    -d "valgrind --tool=memcheck --error-exitcode=0 --leak-check=no --track-origins=yes --num-callers=30 --suppressions=$work/r.supp --log-file=$work/logs/$base.vg" \
    -e "res <- as.data.frame(testthat::test_file('$file', package = 'kinwise', load_package = 'installed', reporter = 'summary', stop_on_failure = FALSE)); cat(sprintf('%d expectations passed, %d failed, %d skipped\n', sum(res\$nb) - sum(res\$failed), sum(res\$failed), sum(res\$skipped)))" \
    > "$work/logs/$base.out" 2>&1
  rc=$?
  tail -n 1 "$work/logs/$base.out"
  [ "$rc" -ne 0 ] && { echo "   R exited with status $rc"; status=1; }
  # Split the log into error records (separated by blank lines) and count
  # those with a frame in the package's library.
  ours=$(awk '
    { sub(/^==[0-9]+== ?/, "") }
    /^$/ { if (rec ~ /kinwise\.so|\/kinwise\/src\// && rec !~ /^(HEAP|LEAK|ERROR) SUMMARY|^Memcheck|^Command|^Parent/) n++; rec = ""; next }
    { rec = rec $0 "\n" }
    END { if (rec ~ /kinwise\.so/) n++; print n + 0 }' "$work/logs/$base.vg")
  total=$(grep -E "ERROR SUMMARY" "$work/logs/$base.vg" | tail -n 1 | sed 's/^==[0-9]*== //')
  echo "   memcheck: $total; error records through kinwise.so: $ours"
  [ "$ours" -gt 0 ] && status=1
done
exit $status
