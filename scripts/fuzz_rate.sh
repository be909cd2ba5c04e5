#!/usr/bin/env bash
# Executions per second of a fuzz target on a fixed input set, with the edges
# ("cov") and features ("ft") those inputs reach, as libFuzzer counts them:
#   scripts/fuzz_rate.sh FUZZER INPUT_DIR [CPUS]
# Runs every input of INPUT_DIR once (libFuzzer's -runs=0, no mutation),
# pinned to CPUS (default 0) with taskset. Build the fuzz preset first, e.g.
#   scripts/fuzz_rate.sh build/fuzz/src/driver/fuzz/compress_fuzzer src/driver/fuzz/seeds/compress 5
set -euo pipefail
fuzzer=${1:?fuzzer} inputs=${2:?input dir} cpus=${3:-0}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
count=$(find "$inputs" -type f | wc -l)
/usr/bin/time -f "seconds=%e" taskset -c "$cpus" "$fuzzer" -runs=0 -max_len=1048576 -timeout=600 "$inputs" >"$log" 2>&1
seconds=$(sed -n 's/^seconds=//p' "$log")
line=$(grep -E 'INITED|DONE' "$log" | tail -1)
runs=$(echo "$line" | grep -oE '^#[0-9]+' | tr -d '#')  # inputs, and any run again for the leak check
stats=$(echo "$line" | grep -oE '(cov|ft): [0-9]+' | tr -d ' ' | tr '\n' ' ')
echo "fuzzer=$(basename "$fuzzer") inputs=$count executions=$runs seconds=$seconds" \
     "exec_per_s=$(echo "$runs / $seconds" | bc -l | cut -c1-6) $stats"
