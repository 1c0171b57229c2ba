#!/bin/sh
# Each man page renders without a warning, and each program's page names every
# option its --help prints: the words of the usage line in capitals or
# brackets (LOCAL, PHASE1, OUTBOUND) and every word of the help starting with
# - or / (--spy, /FD). Usage: check_man_pages.sh MAN_DIR BIN_DIR
mandir=$1 bindir=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
status=0
for page in "$mandir"/*.[1-8]; do
  name=${page##*/}
  # groff's warnings (-ww) on standard error fail the page.
  if ! MANWIDTH=80 man --warnings -l "$page" >"$tmp/text" 2>"$tmp/warnings" || [ -s "$tmp/warnings" ]; then
    echo "$name: does not render cleanly:"
    cat "$tmp/warnings"
    status=1
    continue
  fi
  # Hyphens and minus signs as plain ASCII, overstrikes (bold) removed.
  sed 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g; s/.\x08//g' "$tmp/text" >"$tmp/plain"
  case $name in *.1) ;; *) continue ;; esac
  program=${name%.1}
  if ! "$bindir/$program" --help >"$tmp/help" 2>&1; then
    echo "$name: $program --help failed"
    status=1
    continue
  fi
  {
    head -n 1 "$tmp/help" | tr ' []|(),<>' '\n' | grep -E '^[A-Z][A-Z0-9-]+(\.\.\.)?$' | sed 's/\.\.\.$//'
    tr ' []|(),;:' '\n' <"$tmp/help" | sed 's/[.]*$//' | grep -E '^(--?[A-Za-z][A-Za-z0-9-]*|/[A-Za-z]+)$'
    echo --help
    echo --version
  } | sort -u >"$tmp/options"
  while IFS= read -r option; do
    if ! grep -q -F -e "$option" "$tmp/plain"; then
      echo "$name: does not name $option (from $program --help)"
      status=1
    fi
  done <"$tmp/options"
done
[ $status -eq 0 ] && echo "every page renders and names its program's options"
exit $status
