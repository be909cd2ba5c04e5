#!/usr/bin/env bash
# Resident memory of one command over its run: samples VmRSS every INTERVAL
# seconds and prints "seconds KB" per sample, then the peak that
# /usr/bin/time reports. The phases of a scrimp run show as steps (in
# decompression: the coding stage with its model tables, then the inverse
# with its counts), so that one can see which phase sets the peak.
#
#   scripts/rss_trace.sh COMMAND...
# Environment: INTERVAL [0.05], CPUS the taskset CPU list [0,1]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] || usage
INTERVAL=${INTERVAL:-0.05}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
/usr/bin/time -f "%M" -o "$out" taskset -c "$CPUS" "$@" > /dev/null 2>&1 &
waiter=$!
t0=$(date +%s.%N)
while kill -0 "$waiter" 2> /dev/null; do
  for pid in $(pgrep -P "$waiter" 2> /dev/null); do
    rss=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status" 2> /dev/null || true)
    [ -n "$rss" ] && echo "$(echo "$(date +%s.%N) - $t0" | bc) $rss"
  done
  sleep "$INTERVAL"
done
wait "$waiter" || true
echo "peak $(cat "$out") KB"
