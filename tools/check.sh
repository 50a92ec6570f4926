#!/usr/bin/env bash
# R CMD build + R CMD check --as-cran --no-manual on the tarball, in a
# private directory, without network access to CRAN's incoming checks.
# Fails on any ERROR, WARNING or NOTE.
#   tools/check.sh [NAME]
set -uo pipefail
name=${1:-check}
top=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/kw-$name-check
rm -rf "$work"
source "$top/tools/copy-tree.sh"
copy_tree "$work/src"
cd "$work"
R CMD build --no-manual "$work/src" > build.log 2>&1 || { cat build.log; exit 1; }
tarball=$(ls kinwise_*.tar.gz | head -n 1)
echo "built $tarball"
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_FORCE_SUGGESTS_=false
# The check installs the shared object without its debug information
# (R CMD INSTALL --strip, keeping the symbol table), as binary builds ship
# it: with R's default -g, debug information alone takes the library past
# the 5 MB installed-size note.
export _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
# The clock check asks a time server; there is no network here.
export _R_CHECK_SYSTEM_CLOCK_=0
if ! command -v qpdf > /dev/null; then
  echo "qpdf is missing: --as-cran then warns about PDF size checks (apt-get install qpdf)"
fi
R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1
rc=$?
sed -n '/^Status:/,$p' check.log
grep -E "\.\.\. (ERROR|WARNING|NOTE)$" -A12 check.log | head -150
status_line=$(grep -E "^Status:" check.log | tail -n 1)
echo "full log: $work/check.log"
if [ "$rc" -ne 0 ] || [ "$status_line" != "Status: OK" ]; then
  exit 1
fi
exit 0
