#!/bin/sh
# The demo board's ufo.txt turns into ufo.dat and back into the same lines, and
# the build's ufo.dat is made from it. Usage: check_demo_data.sh SOURCE BUILD
src=$1 build=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
"$build/kxufodat" "$src/demo/ufo.txt" "$tmp/ufo.dat" || exit 1
"$build/kxufodat" --text "$tmp/ufo.dat" >"$tmp/back.txt" || exit 1
grep -v -e '^#' -e '^[[:space:]]*$' "$src/demo/ufo.txt" | tr -d '\r' >"$tmp/source.txt"
if ! cmp -s "$tmp/source.txt" "$tmp/back.txt"; then
  echo "demo/ufo.txt does not come back as written (blanks around a field or at a line's end?):"
  diff "$tmp/source.txt" "$tmp/back.txt" | head -20
  exit 1
fi
if ! cmp -s "$tmp/ufo.dat" "$build/demo/ufo.dat"; then
  echo "$build/demo/ufo.dat is not made from demo/ufo.txt"
  exit 1
fi
