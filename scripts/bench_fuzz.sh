#!/usr/bin/env bash
# Executions per second of a fuzz target on a fixed input set, with the edges
# ("cov") and features ("ft") that set reaches as libFuzzer counts them, for
# one fuzz build or several (A/B: in rounds, alternating the order).
#
#   scripts/bench_fuzz.sh BUILD_DIR [BUILD_DIR...]     (build/fuzz: the fuzz preset)
# Environment (defaults in brackets):
#   FUZZER   decompress_fuzzer or compress_fuzzer [decompress_fuzzer]
#   SET      the input set [src/driver/fuzz/fixed_set for decompress_fuzzer:
#            short compressed texts and one-byte damages of them, all of which
#            reach the coded body; src/driver/fuzz/seeds/compress for
#            compress_fuzzer]
#   CPUS     every run is pinned to its first CPU [0,1]
#   RUNS     executions of each input per round [20]
#   ROUNDS   rounds per build; the median is printed [3]
#   MUTATE   executions of a mutation run seeded with the set, 0 for none [5000]
#   MAX_LEN  -max_len of the mutation run [4096; 65536 for compress_fuzzer]
# Per build it prints:
#   replay   the set, every input RUNS times, in passes over the list
#            (libFuzzer FILE... runs each file given once): executions /
#            wall seconds of the whole process
#   inited   cov and ft after one pass over the set (libFuzzer's INITED line)
#   mutate   a fuzzing run of MUTATE executions from the set (-seed=1):
#            executions / wall seconds of the process, and cov/ft at the end
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] || usage
split_args "$@"
[ ${#files[@]} -eq 0 ] || usage
FUZZER=${FUZZER:-decompress_fuzzer}
case $FUZZER in
  decompress_fuzzer) SET=${SET:-$repo/src/driver/fuzz/fixed_set} MAX_LEN=${MAX_LEN:-4096} ;;
  compress_fuzzer) SET=${SET:-$repo/src/driver/fuzz/seeds/compress} MAX_LEN=${MAX_LEN:-65536} ;;
  *) die "FUZZER is decompress_fuzzer or compress_fuzzer" ;;
esac
fuzzers=()
for b in "${builds[@]}"; do fuzzers+=("$(program "$b" "$FUZZER")"); done
RUNS=${RUNS:-20}
ROUNDS=${ROUNDS:-3}
MUTATE=${MUTATE:-5000}
make_scratch
inputs=("$SET"/*)
executions=$((${#inputs[@]} * RUNS))

# The replay runs the list of inputs RUNS times over, each input once per
# pass, so that no execution follows one of the same input.
replay_list=()
for ((pass = 0; pass < RUNS; ++pass)); do replay_list+=("${inputs[@]}"); done

replay() { # FUZZER: seconds of one replay round
  local start end
  start=$(date +%s%N)
  pin1 "$1" -runs=1 -timeout=600 "${replay_list[@]}" > "$work/replay.log" 2>&1 ||
    die "$1 failed on its set: see $work/replay.log (set OUT to keep it)"
  end=$(date +%s%N)
  echo "$start $end" | awk '{ printf "%.3f", ($2 - $1) / 1e9 }'
}

for ((round = 0; round < ROUNDS; ++round)); do
  for i in $(rotated "$round" "${!fuzzers[@]}"); do
    s=$(replay "${fuzzers[$i]}")
    echo "$s" >> "$work/seconds$i"
  done
done

echo "set: ${#inputs[@]} inputs ($(cat "${inputs[@]}" | wc -c) bytes) from $SET; CPU $(first_cpu);" \
  "$ROUNDS rounds of $RUNS runs each"
for i in "${!fuzzers[@]}"; do
  f=${fuzzers[$i]}
  seconds=$(median < "$work/seconds$i")
  rm -rf "$work/corpus" && cp -r "$SET" "$work/corpus"
  inited=$(pin1 "$f" -runs=0 -max_len=1048576 -timeout=600 "$work/corpus" 2>&1 |
    sed -n 's/.*INITED \(cov: [0-9]* ft: [0-9]*\).*/\1/p')
  echo "$f"
  echo "  replay: $executions executions in $seconds s (median; rounds: $(paste -sd" " "$work/seconds$i"))" \
    "= $(awk -v n=$executions -v s="$seconds" 'BEGIN { printf "%.0f", n / s }') exec/s"
  echo "  inited: $inited"
  if [ "$MUTATE" -gt 0 ]; then
    rm -rf "$work/corpus" && cp -r "$SET" "$work/corpus"
    start=$(date +%s%N)
    pin1 "$f" -runs="$MUTATE" -seed=1 -max_len="$MAX_LEN" -print_final_stats=1 "$work/corpus" > "$work/mutate.log" 2>&1
    end=$(date +%s%N)
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/mutate.log")
    done_cov=$(sed -n 's/.*DONE *\(cov: [0-9]* ft: [0-9]*\).*/\1/p' "$work/mutate.log")
    echo "  mutate: $units executions (the set's, then mutations) in" \
      "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", (b - a) / 1e9 }') s" \
      "= $(awk -v n="$units" -v a="$start" -v b="$end" 'BEGIN { printf "%.0f", n / ((b - a) / 1e9) }') exec/s;" \
      "at the end $done_cov"
  fi
done
