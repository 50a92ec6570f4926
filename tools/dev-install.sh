#!/usr/bin/env bash
# Installs the working tree into a private library, from a private copy of
# the sources, so that several people can build at once without clashing:
#   tools/dev-install.sh NAME   ->  library /tmp/kw-NAME/lib
# Then run R with R_LIBS=/tmp/kw-NAME/lib.
set -euo pipefail
name=${1:?usage: tools/dev-install.sh NAME}
top=$(cd "$(dirname "$0")/.." && pwd)
work=/tmp/kw-$name
mkdir -p "$work/lib" "$work/src"
source "$top/tools/copy-tree.sh"
copy_tree "$work/src/kinwise"
R CMD INSTALL --no-docs -l "$work/lib" "$work/src/kinwise" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
echo "installed into $work/lib"
