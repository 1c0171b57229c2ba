#!/bin/sh
# The published web archive in a real browser: headless Chromium opens the
# archive of the demo board and of a board with hostile fields, and the test
# reads the DOM after the pages' own scripts ran: the counts, a search, a
# record's page, and no script or element that came from a field. It saves a
# screenshot of the demo archive in BUILD/publish-browser/. Skipped (exit 77)
# when Chromium is not installed; tidy, when installed, checks the HTML.
#   publish_archive.sh SOURCE BUILD
set -u
src=$1
build=$2
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "skipped: chromium is not installed (scripts/install-deps.sh installs it)"
  exit 77
fi
work=$(mktemp -d /tmp/kx-browser.XXXXXX)
trap 'rm -rf "$work"' EXIT
shots=$build/publish-browser
mkdir -p "$shots"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Each page's DOM once its scripts ran (the virtual time budget lets the
# search load its index parts), the browsers started side by side: dom NAME URL
# starts one, and after `wait` the DOM is in $work/NAME.dom.
dom() {
  HOME=$work "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile-$1" \
    --virtual-time-budget=2000 --dump-dom "$2" >"$work/$1.dom" 2>/dev/null &
}
page() { cat "$work/$1.dom"; }

# has NAME PATTERN: the fixed string is in the DOM of NAME.
has() {
  grep -qF -- "$2" "$work/$1.dom" || fail "$1: no \"$2\""
}
lacks() {
  grep -qF -- "$2" "$work/$1.dom" && fail "$1: \"$2\" is there"
  return 0
}

# --- The demo board, and a board with hostile fields: markup, CP437 letters,
# terminal controls, a caller's name.
mkdir "$work/demo" "$work/hostile"
cp -r "$src/demo/." "$work/demo/"
cp "$build/demo/ufo.dat" "$work/demo/"
"$build/kestrix" --publish "$work/demo" "$work/web" >/dev/null || fail "kestrix --publish of the demo board"
total=$("$build/kestrix" --stats --text "$work/demo" | sed -n 's/^ \([0-9,]*\) sightings in all.*/\1/p' | head -1)
[ -n "$total" ] || fail "kestrix --stats gave no total"
record() {
  printf '%-25.25s%-10.10s%-25.25s%-10.10s%-10.10s%-5.5s%-15.15s%-15.15s%-15.15s%-77.77s' "$@"
}
{
  record "<svg onload=X=1>" "1997" "$(printf 'CAF\202 ZONE')" "$(printf 'A\033[2JZ')" "" "CE3" "" "" "" \
    "<script>document.title='pwned'</script>"
  record "DISC" "1998" "<img src=x onerror=X=1>" "OH" "" "" "" "" "" \
    "\"><img src=x onerror=\"document.title='pwned'\">"
} >"$work/hostile/ufo.dat"
printf '\001\r\nEntered By: Jane Caller\r\nTime and Date: 01-02-1999 10:00:00\r\nSystem: Quietboard\r\n*\r\nWhat did you see?\r\n\r\n|ANSWER >| }<script>document.title=1</script> ZIGZAG}\r\n\002\r\n' \
  >"$work/hostile/fufo.dat"
"$build/kestrix" --publish "$work/hostile" "$work/bad" >/dev/null || fail "kestrix --publish of the hostile board"
# The record pages whose fields hold markup.
img_page=$(grep -l 'onerror=X=1' "$work"/bad/s/*/*.html | head -1)
free_page=$(grep -l 'ZIGZAG' "$work"/bad/s/*/*.html | head -1)

dom index "file://$work/web/index.html"
# A search typed in lower case finds the record in upper case; two words must both be there.
dom search "file://$work/web/search.html#q=roswell%20disc"
dom nomatch "file://$work/web/search.html#q=zzqqxx"
dom bad-index "file://$work/bad/index.html"
# The search page runs its own script: the summaries it shows stay text.
dom bad-search "file://$work/bad/search.html#q=img"
dom bad-case "file://$work/bad/search.html#q=caf%C3%89"
dom bad-names "file://$work/bad/search.html#q=jane"
dom bad-record "file://$img_page"
dom bad-free "file://$free_page"
HOME=$work "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile-shot" \
  --hide-scrollbars --window-size=1000,1400 --screenshot="$shots/demo-index.png" "file://$work/web/index.html" \
  >/dev/null 2>&1 &
wait

[ -s "$shots/demo-index.png" ] || fail "no screenshot"
has index "<title>The Roswell Relay</title>"
has index "<strong id=\"count\">$total</strong>"
has index "data-label=\"DISC\" data-count=\"24\""
has search "1 record holds ROSWELL DISC."
link=$(sed -n 's/.*<li><a href="\(s\/[0-9a-f]*\/[0-9a-f]*\.html\)">.*/\1/p' "$work/search.dom" | head -1)
[ -n "$link" ] || fail "demo search: no result link"
has nomatch "No record holds ZZQQXX."
dom record "file://$work/web/$link"
wait
has record "<dt>City/County</dt><dd>ROSWELL</dd>"
has record "<dt>Identity</dt>"

has bad-index "<strong id=\"count\">2</strong>"
has bad-index "data-label=\"A·[2JZ\""
lacks bad-index "<svg onload"
has bad-search "<title>Search</title>"
has bad-search "1 record holds IMG."
has bad-search "&lt;img src=x onerror=X=1&gt;"
lacks bad-search "<img"
has bad-case "1 record holds CAFÉ."
has bad-case "CAFé ZONE"
has bad-names "No record holds JANE."
has bad-record "<title>DISC 1998</title>"
has bad-record "&lt;img src=x onerror=X=1&gt;"
lacks bad-record "<img"
has bad-free "<title>Free-form report</title>"
has bad-free "&lt;script&gt;document.title=1&lt;/script&gt; ZIGZAG"
lacks bad-free "<script>document"
lacks bad-free "Jane"
lacks bad-free "Quietboard"

# --- Valid HTML, where tidy is installed.
if command -v tidy >/dev/null 2>&1; then
  for f in "$work"/web/index.html "$work"/web/search.html "$work"/web/journal.html "$work"/web/year/index.html \
    "$work"/web/state/CA-1.html "$work"/web/free/1.html "$work/web/$link" "$work"/bad/index.html \
    "$work"/bad/s/*/*.html "$work"/bad/free/1.html; do
    tidy -errors -q "$f" >/dev/null 2>"$work/tidy.txt" || { fail "tidy: $f"; cat "$work/tidy.txt"; }
  done
else
  echo "note: tidy is not installed; the HTML is not validated"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "the archive in Chromium: every check passed; screenshot in $shots/demo-index.png"
