#!/usr/bin/env bash
# What the progress line costs: times `scrimp -t2 e` of the first build on one
# file with standard error going to a file (no line) and under a
# pseudo-terminal (script(1), the line drawn), in turns ROUNDS times, and
# checks that both outputs are the same bytes. Further builds (e.g. one
# without the progress counters) are timed in the same rotation, standard
# error to a file. Prints the fastest time of each and its ratio to the run
# without the line.
#
#   scripts/bench_progress.sh BUILD_DIR [BUILD_DIR...] FILE
# Environment: CPUS [0,1], ROUNDS [3]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 2 ] || usage
split_args "$@"
[ ${#files[@]} -eq 1 ] || usage
need script bc
file=${files[0]}
scrimp=$(program "${builds[0]}" scrimp)
others=()
for b in "${builds[@]:1}"; do others+=("$(program "$b" scrimp)"); done
ROUNDS=${ROUNDS:-3}
make_scratch

seconds() { # COMMAND...: wall seconds of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
for r in $(seq "$ROUNDS"); do
  seconds sh -c "taskset -c $CPUS $scrimp -t2 e '$file' '$work/plain.sc' 2>'$work/err'" >> "$work/no-line"
  seconds script -qc "taskset -c $CPUS $scrimp -t2 e '$file' '$work/tty.sc'" /dev/null >> "$work/line"
  for i in "${!others[@]}"; do
    seconds sh -c "taskset -c $CPUS ${others[$i]} -t2 e '$file' '$work/other$i.sc' 2>/dev/null" >> "$work/other$i"
  done
done
cmp "$work/plain.sc" "$work/tty.sc" && echo "outputs identical with and without the line"
for i in "${!others[@]}"; do cmp "$work/plain.sc" "$work/other$i.sc" && echo "${builds[$((i + 1))]}: identical output"; done
base=$(fastest < "$work/no-line")
printf '%-24s %8s %8s\n' run seconds ratio
row() { printf '%-24s %8.2f %8.3f\n' "$1" "$2" "$(echo "$2 / $base" | bc -l)"; }
row "no line" "$base"
row "line" "$(fastest < "$work/line")"
for i in "${!others[@]}"; do row "${builds[$((i + 1))]}" "$(fastest < "$work/other$i")"; done
