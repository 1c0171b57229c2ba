#!/bin/sh
# Times kxharvest on one packet of 100,000 FIXED record messages (loose in the
# data directory, and zipped in a Monday bundle) against crashmail tossing the
# same packet into a JAM area, in the same run. Prints the median wall time of
# each, the ratio, and checks that both stored every message.
# Usage: bench/harvest_bench.sh [messages] [runs]   (BUILD selects the build directory)
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-bench}
count=${1:-100000}
runs=${2:-5}
command -v crashmail >/dev/null || { echo "crashmail is not installed (scripts/install-deps.sh)"; exit 1; }
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kxharvest >/dev/null
c++ -O2 -std=c++20 -o "$build/harvest_bench_packet" "$here/bench/harvest_bench.cc"

work=$(mktemp -d "${TMPDIR:-/tmp}/kx_harvest_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/harvest_bench_packet" "$work/00000001.pkt" "$count"
(cd "$work" && zip -q 0000FFFF.MO0 00000001.pkt)
echo "packet: $count messages, $(wc -c <"$work/00000001.pkt") bytes"

# Milliseconds since the epoch.
now() { date +%s%3N; }

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# kxharvest with a loose packet; then with the zipped bundle.
harvest() {  # $1: loose | bundle
  d="$work/kx"
  rm -rf "$d" && mkdir -p "$d/data" "$d/in" "$d/tmp"
  printf 'Bench\r\nSysop\r\n1\r\n2\r\n4\r\nmsg\r\n1\r\nN\r\nN\r\n%s\r\nx\r\n' "$d/in" >"$d/data/echo.cfg"
  if [ "$1" = loose ]; then cp "$work/00000001.pkt" "$d/data/"; else cp "$work/0000FFFF.MO0" "$d/in/"; fi
  t0=$(now)
  (cd "$d/data" && TMPDIR="$d/tmp" "$build/kxharvest" echo.cfg >/dev/null)
  t1=$(now)
  got=$(( $(wc -c <"$d/data/ufo.dat") / 207 ))
  [ "$got" -eq "$count" ] || { echo "kxharvest stored $got of $count records"; exit 1; }
  echo $((t1 - t0))
}

crash() {
  d="$work/cm"
  rm -rf "$d" && mkdir -p "$d/in" "$d/out" "$d/tmp" "$d/jam"
  cat >"$d/crashmail.prefs" <<PREFS
SYSOP "Bench"
LOGFILE "$d/crashmail.log"
LOGLEVEL 1
STATSFILE "$d/crashmail.stats"
DUPEFILE "$d/dupes" 200
DUPEMODE IGNORE
INBOUND "$d/in"
OUTBOUND "$d/out"
TEMPDIR "$d/tmp"
CREATEPKTDIR "$d/tmp"
PACKETDIR "$d/out"
AKA 1:2/4
DOMAIN "FidoNet"
NODE 1:2/3 "" ""
NETMAIL "NETMAIL" 1:2/4 JAM "$d/jam/NETMAIL"
AREA "BAD" 1:2/4 JAM "$d/jam/BAD"
AREA "UFO" 1:2/4 JAM "$d/jam/UFO"
PREFS
  cp "$work/00000001.pkt" "$d/in/"
  t0=$(now)
  crashmail SETTINGS "$d/crashmail.prefs" TOSSFILE "$d/in/00000001.pkt" NOSECURITY >/dev/null
  t1=$(now)
  # Each JAM message has one 8-byte index record.
  got=$(( $(wc -c <"$d/jam/UFO.jdx") / 8 ))
  [ "$got" -eq "$count" ] || { echo "crashmail stored $got of $count messages"; exit 1; }
  echo $((t1 - t0))
}

: >"$work/t.kx"; : >"$work/t.kb"; : >"$work/t.cm"
i=0
while [ $i -lt "$runs" ]; do
  harvest loose >>"$work/t.kx"
  harvest bundle >>"$work/t.kb"
  crash >>"$work/t.cm"
  i=$((i + 1))
done
kx=$(median <"$work/t.kx")
kb=$(median <"$work/t.kb")
cm=$(median <"$work/t.cm")
echo "kxharvest, loose packet:   ${kx} ms (median of $runs: $(tr '\n' ' ' <"$work/t.kx"))"
echo "kxharvest, ZIP bundle:     ${kb} ms (median of $runs: $(tr '\n' ' ' <"$work/t.kb"))"
echo "crashmail toss into JAM:   ${cm} ms (median of $runs: $(tr '\n' ' ' <"$work/t.cm"))"
awk -v a="$kx" -v b="$cm" 'BEGIN { if (a > 0) printf "crashmail / kxharvest:     %.2f\n", b / a }'
