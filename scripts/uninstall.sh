#!/bin/sh
# Removes the files a `make install` put in place, as its install_manifest.txt
# lists them, under the DESTDIR that install was given (the manifest names
# the files without it), then the directories of Kestrix's own that are left
# empty. Usage: uninstall.sh MANIFEST [DESTDIR]
manifest=$1 destdir=${2:-}
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest not found: nothing was installed from this build directory" >&2
  exit 1
fi
status=0
while IFS= read -r file || [ -n "$file" ]; do
  [ -n "$file" ] || continue
  file=$destdir$file
  if [ -e "$file" ] || [ -L "$file" ]; then
    rm -f -- "$file" || status=1
  fi
done <"$manifest"
# The directories only Kestrix uses: removed when empty, deepest first.
grep -E '/share/(kestrix|doc/kestrix)/' "$manifest" | while IFS= read -r file; do
  dir=$destdir${file%/*}
  while :; do
    case $dir in
      */share/kestrix | */share/kestrix/* | */share/doc/kestrix | */share/doc/kestrix/*) ;;
      *) break ;;
    esac
    rmdir -- "$dir" 2>/dev/null || break
    dir=${dir%/*}
  done
done
[ $status -eq 0 ] && echo "Removed the files of $manifest${destdir:+ under $destdir}"
exit $status
