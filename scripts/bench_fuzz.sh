#!/usr/bin/env bash
# Executions per second of the decompression fuzz target on its fixed input
# set (src/driver/fuzz/fixed_set: short compressed texts and one-byte damages
# of them, all of which reach the coded body), with the edges and features
# that set reaches.
#
# Usage: scripts/bench_fuzz.sh [FUZZER...]   (several: A/B, in rounds, alternating order)
# Environment (defaults in brackets):
#   CPU      the one CPU every run is pinned to [0]
#   RUNS     executions of each input per round [20]
#   ROUNDS   rounds per fuzzer; the median is printed [3]
#   MUTATE   executions of a mutation run seeded with the set, 0 for none [5000]
#   SET      the input set [src/driver/fuzz/fixed_set]
# Per fuzzer it prints:
#   replay   the set, every input RUNS times, in passes over the list
#            (libFuzzer FILE... runs each file given once): executions /
#            wall seconds of the whole process
#   inited   cov and ft after one pass over the set (libFuzzer's INITED line)
#   mutate   a fuzzing run of MUTATE executions from the set (-seed=1):
#            executions / wall seconds of the process, and cov/ft at the end
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
CPU=${CPU:-0}
RUNS=${RUNS:-20}
ROUNDS=${ROUNDS:-3}
MUTATE=${MUTATE:-5000}
SET=${SET:-$repo/src/driver/fuzz/fixed_set}
[ $# -gt 0 ] || set -- "$repo/build/fuzz/src/driver/fuzz/decompress_fuzzer"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=("$SET"/*)
executions=$((${#files[@]} * RUNS))

# The replay runs the list of inputs RUNS times over, each input once per
# pass, so that no execution follows one of the same input.
replay_list=()
for ((pass = 0; pass < RUNS; ++pass)); do replay_list+=("${files[@]}"); done

replay() {  # FUZZER: seconds of one replay round
  local start end
  start=$(date +%s%N)
  taskset -c "$CPU" "$1" -runs=1 "${replay_list[@]}" > "$work/replay.log" 2>&1
  end=$(date +%s%N)
  echo "$start $end" | awk '{printf "%.3f", ($2 - $1) / 1e9}'
}

declare -A seconds
for ((round = 0; round < ROUNDS; ++round)); do
  order=("$@")
  if ((round % 2)); then  # every other round in reverse, so that none always runs first
    order=()
    for ((i = $#; i >= 1; --i)); do order+=("${!i}"); done
  fi
  for f in "${order[@]}"; do seconds[$f]="${seconds[$f]:-} $(replay "$f")"; done
done

echo "set: ${#files[@]} inputs ($(cat "${files[@]}" | wc -c) bytes) from $SET; CPU $CPU; $ROUNDS rounds of $RUNS runs each"
for f in "$@"; do
  median=$(echo "${seconds[$f]}" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  rm -rf "$work/corpus" && cp -r "$SET" "$work/corpus"
  inited=$(taskset -c "$CPU" "$f" -runs=0 -max_len=4096 "$work/corpus" 2>&1 | sed -n 's/.*INITED \(cov: [0-9]* ft: [0-9]*\).*/\1/p')
  echo "$f"
  echo "  replay: $executions executions in $median s (median; rounds:${seconds[$f]}) = $(awk -v n=$executions -v s=$median 'BEGIN {printf "%.0f", n / s}') exec/s"
  echo "  inited: $inited"
  if [ "$MUTATE" -gt 0 ]; then
    rm -rf "$work/corpus" && cp -r "$SET" "$work/corpus"
    start=$(date +%s%N)
    taskset -c "$CPU" "$f" -runs="$MUTATE" -seed=1 -max_len=4096 -print_final_stats=1 "$work/corpus" > "$work/mutate.log" 2>&1
    end=$(date +%s%N)
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/mutate.log")
    done_cov=$(sed -n 's/.*DONE *\(cov: [0-9]* ft: [0-9]*\).*/\1/p' "$work/mutate.log")
    echo "  mutate: $units executions (the set's, then mutations) in $(awk -v a=$start -v b=$end 'BEGIN {printf "%.2f", (b - a) / 1e9}') s" \
         "= $(awk -v n=$units -v a=$start -v b=$end 'BEGIN {printf "%.0f", n / ((b - a) / 1e9)}') exec/s; at the end $done_cov"
  fi
done
