#!/bin/sh
# `make demo` builds the door and the demo board's data and no test program:
# the commands ninja would run for the Makefile's DEMO_TARGETS from scratch.
# Usage: check_demo_targets.sh SOURCE BUILD
src=$1 build=$2
targets=$(sed -n 's/^DEMO_TARGETS *[:?]*= *//p' "$src/Makefile")
[ -n "$targets" ] || { echo "no DEMO_TARGETS in the Makefile"; exit 1; }
# shellcheck disable=SC2086
cmds=$(ninja -C "$build" -t commands $targets) || exit 1
echo "$cmds" | grep -q -e '-o kestrix ' || { echo "the demo build does not link kestrix"; exit 1; }
echo "$cmds" | grep -q -e 'demo/ufo\.dat' || { echo "the demo build does not make demo/ufo.dat"; exit 1; }
if echo "$cmds" | grep -E -e '-o [^ ]*(_test|_bench|bench_[a-z_]*) ' >/dev/null; then
  echo "the demo build builds tests or benchmarks:"
  echo "$cmds" | grep -E -o -e '-o [^ ]*(_test|_bench|bench_[a-z_]*) ' | sort -u
  exit 1
fi
