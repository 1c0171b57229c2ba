#!/bin/sh
# Answering benchmark (not a test): 100 inbound queries against a board of
# 100,000 fixed and 10,000 free-form records. Times one kxanswer run that
# answers all of them (one pass over each database), 100 runs that answer one
# query each (one pass per query, the old cost), and 100 runs of grep -c -F over
# both files; then checks that both ways give the same replies in the same order.
# Usage: bench/answer_bench.sh [fixed records] [free-form records] [queries]
# (BUILD selects the build directory)
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-bench}
fixed=${1:-100000}
free=${2:-10000}
queries=${3:-100}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kxanswer >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/kx-answer-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The board: each query's key is planted in 3 fixed and 1 free-form record.
python3 - "$work" "$fixed" "$free" "$queries" <<'PY'
import os, random, sys
work, nfixed, nfree, nq = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(7)
words = ["DISC", "SAUCER", "LIGHT", "CIGAR", "ORB", "TRIANGLE", "FIREBALL", "OVAL", "CHEVRON", "BOOMERANG"]
cities = ["SPRINGFIELD", "SHELBYVILLE", "CAPITAL CITY", "OGDENVILLE", "NORTH HAVERBROOK", "BROCKWAY"]
keys = ["KEY%03dQ" % i for i in range(nq)]
fixed_at = {}
for i, k in enumerate(keys):
    for r in rng.sample(range(nfixed), 3):
        fixed_at.setdefault(r, []).append(k)
free_at = {}
for k in keys:
    free_at.setdefault(rng.randrange(nfree), []).append(k)
def field(s, w):
    return s.ljust(w)[:w]
for d in ("data", "net", "in", "single/in", "single/net"):
    os.makedirs(os.path.join(work, d), exist_ok=True)
with open(os.path.join(work, "data", "ufo.dat"), "wb") as f:
    for r in range(nfixed):
        comment = "SEEN BY %d PEOPLE NEAR THE %s" % (rng.randrange(1, 9), rng.choice(words))
        if r in fixed_at:
            comment += " " + " ".join(fixed_at[r])
        rec = (field(rng.choice(words), 25) + field("03/14/96", 10) + field(rng.choice(cities), 25) +
               field("IL", 10) + field("2:03AM", 10) + field("CE1", 5) + field(str(rng.randrange(1, 9)), 15) +
               field("NONE", 15) + field("5 MIN", 15) + field(comment, 77))
        f.write(rec.encode())
with open(os.path.join(work, "data", "fufo.dat"), "wb") as f:
    for r in range(nfree):
        lines = ["\x01", "Entered By: CALLER %d" % r, "Time and Date: 03-14-1996 10:00:00", "System: Bench Board"]
        for q in range(4):
            lines += ["*", "Question %d?" % q, "", "|ANSWER >| }%s}" % rng.choice(words)]
        if r in free_at:
            lines[-1] = "|ANSWER >| }%s}" % " ".join(free_at[r])
        lines.append("\x02")
        f.write(("\r\n".join(lines) + "\r\n").encode())
for i, k in enumerate(keys):
    with open(os.path.join(work, "in", "Q%05d.UQU" % i), "wb") as f:
        f.write(("1\r\n100\r\n%d\r\n0\r\nCALLER %d\r\nKestrix Network\r\n03-14-1996 at 09:00:00\r\n%s\r\n" %
                 (i + 1, i, k)).encode())
PY
data=$work/data
printf 'Bench\r\n1\r\n234\r\n56\r\n0\r\n%s\r\n%s\r\n%s\r\n' "$data" "$work/net" "$work/in" > "$data/MAIL.CFG"
printf '1\r\n234\r\n57\r\n0\r\n' > "$data/node.dat"
cp -r "$work/in/." "$work/single/in"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc -l 2>/dev/null || awk "BEGIN { print $2 - $1 }"; }

# One run for all queries.
t0=$(now)
(cd "$data" && "$build/kxanswer" > "$work/all.log")
t1=$(now)
all=$(awk "BEGIN { print $t1 - $t0 }")
order=$(sed -n 's|^Deleted .*/||p' "$work/all.log")
replies=$(ls "$work/net" | wc -l)
# The reply texts in message order, without their date line.
replies_in_order() {
  for n in $(ls "$1" | sed 's/\.msg$//' | sort -n); do
    f=$(dd if="$1/$n.msg" bs=1 skip=72 count=72 2>/dev/null | tr -d '\000' | sed 's/ *$//')
    sed '2d' "$f"
  done
}
replies_in_order "$work/net" > "$work/all.replies"
rm -f "$data"/*.UEP

# One run per query, in the same order (each reads both databases once).
printf 'Bench\r\n1\r\n234\r\n56\r\n0\r\n%s\r\n%s\r\n%s\r\n' "$data" "$work/single/net" "$work/single/one" > "$data/MAIL.CFG"
mkdir -p "$work/single/one"
t0=$(now)
for q in $order; do
  mv "$work/single/in/$q" "$work/single/one/"
  (cd "$data" && "$build/kxanswer" > /dev/null)
done
t1=$(now)
single=$(awk "BEGIN { print $t1 - $t0 }")
replies_in_order "$work/single/net" > "$work/single.replies"

# grep over both files, once per key.
t0=$(now)
for i in $(seq 0 $((queries - 1))); do
  grep -c -F "$(printf 'KEY%03dQ' "$i")" "$data/ufo.dat" "$data/fufo.dat" > /dev/null || true
done
t1=$(now)
grep_time=$(awk "BEGIN { print $t1 - $t0 }")

size_fixed=$(stat -c %s "$data/ufo.dat")
size_free=$(stat -c %s "$data/fufo.dat")
echo "board: $fixed fixed records ($size_fixed bytes), $free free-form records ($size_free bytes), $queries queries"
echo "replies (one message each): $replies"
printf 'kxanswer, one run for all queries (1 pass per database):   %8.3f s\n' "$all"
printf 'kxanswer, one run per query (%d passes per database):      %8.3f s\n' "$queries" "$single"
printf 'grep -c -F, %d runs over both files:                        %8.3f s\n' "$queries" "$grep_time"
if cmp -s "$work/all.replies" "$work/single.replies"; then
  echo "same replies in the same order: yes"
else
  echo "same replies in the same order: NO"
  exit 1
fi
