#!/bin/sh
# Builds the door and the search benchmark, then times the percentage and the
# global search over a ufo.dat of 1,000,000 records against grep -c -F.
# Usage: bench/search_bench.sh [records] [runs]   (BUILD selects the build directory)
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$here/build-bench}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" kestrix search_bench >/dev/null
exec "$build/search_bench" "$build/kestrix" "${1:-1000000}" "${2:-5}"
