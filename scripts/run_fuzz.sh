#!/bin/sh
# Runs one libFuzzer target for FUZZ_SECONDS seconds (3 by default), starting
# from its seed corpus: run_fuzz.sh BINARY SEED_DIR WORK_DIR. New inputs go to
# WORK_DIR/new (emptied first), crashing inputs to WORK_DIR/artifacts, and the
# target runs in WORK_DIR/run. Prints the executions and the time taken; on a
# crash, hang or leak prints the end of the log and fails.
set -e
bin=$1
seeds=$2
work=$3
seconds=${FUZZ_SECONDS:-3}
rm -rf "$work/new" "$work/run"
mkdir -p "$work/new" "$work/run" "$work/artifacts" "$seeds"
cd "$work/run"
status=0
"$bin" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$work/artifacts/" "$work/new" "$seeds" >"$work/log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 80 "$work/log"
  echo "$(basename "$bin"): failed (status $status); inputs in $work/artifacts" | tee "$work/summary"
  exit 1
fi
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -n 1)
echo "$(basename "$bin"): ${runs:-?} executions in ${took:-?} s" | tee "$work/summary"
