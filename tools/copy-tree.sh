# Sourced by the build scripts: copy_tree DEST copies the working tree
# (uncommitted edits included, build products and bench/work left out)
# into DEST, which is emptied first.
copy_tree() {
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  rm -rf "$1"
  mkdir -p "$1"
  (cd "$top" && tar --exclude=.git --exclude='*.o' --exclude='*.so' --exclude=bench/work -cf - .) |
    tar -xf - -C "$1"
}
