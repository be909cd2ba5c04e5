#!/usr/bin/env bash
# Times the symbol model alone (bench/model_bench) of one build or several,
# beside zpaq -m4 -t1 on the same bytes when zpaq is installed, in turns
# ROUNDS times on one pinned CPU, and prints the fastest time of each, the
# model's ns/bit and MB/s, its probabilities digest (the same for builds that
# model alike) and its time over zpaq's (the machine is shared: compare
# within one run only).
#
#   scripts/bench_model.sh BUILD_DIR [BUILD_DIR...]
# Environment: TEXT [gcide.dict of the corpus], BYTES [10000000], ROUNDS [3],
# CPUS [0,1] (the runs take its first CPU), ZPAQ 0 to leave zpaq out [1]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] || usage
split_args "$@"
[ ${#files[@]} -eq 0 ] || usage
benches=()
for b in "${builds[@]}"; do benches+=("$(program "$b" model_bench)"); done
default_text gcide.dict
BYTES=${BYTES:-10000000}
ROUNDS=${ROUNDS:-3}
ZPAQ=${ZPAQ:-1}
command -v zpaq > /dev/null || ZPAQ=0
make_scratch
head -c "$BYTES" "$TEXT" > "$work/in"
bytes=$(wc -c < "$work/in")

# zpaq_time: wall seconds of one zpaq run
zpaq_time() {
  rm -f "$work/z.zpaq"
  /usr/bin/time -f "%e" -o "$work/t" taskset -c "$(first_cpu)" zpaq a "$work/z.zpaq" "$work/in" -m4 -t1 > /dev/null 2>&1
  cat "$work/t"
}
# model_time MODEL_BENCH: the model's seconds and digest, as model_bench prints them
model_time() {
  pin1 "$1" "$work/in" "$bytes" -n | sed -n 's/^model: \([0-9.]*\) s.*digest \([0-9a-f]*\).*/\1 \2/p'
}

: > "$work/times"
for ((r = 0; r < ROUNDS; ++r)); do
  for i in $(rotated "$r" "${!benches[@]}"); do
    t=$(model_time "${benches[$i]}")
    [ -n "$t" ] || die "${benches[$i]} printed no model time"
    echo "${builds[$i]} $t" >> "$work/times"
  done
  [ "$ZPAQ" = 0 ] || echo "zpaq $(zpaq_time)" >> "$work/times"
done

awk -v n="$bytes" -v name="$(basename "$TEXT")" '
  { if (!($1 in best) || $2 < best[$1]) best[$1] = $2; if (NF > 2) digest[$1] = $3; if (!($1 in seen)) { seen[$1] = 1; order[++k] = $1 } }
  END {
    printf "input %s: %d bytes, fastest of each\n", name, n
    z = best["zpaq"]
    if (z != "") printf "  zpaq -m4 -t1  %7.2f s  %6.3f MB/s\n", z, n / z / 1e6
    for (i = 1; i <= k; ++i) if (order[i] != "zpaq") {
      b = order[i]
      printf "  %s  %7.2f s  %6.1f ns/bit  %6.3f MB/s  digest %s", b, best[b], best[b] * 1e9 / (8 * n), n / best[b] / 1e6, digest[b]
      if (z != "") printf "  model/zpaq %.2f", best[b] / z
      printf "\n"
    }
  }' "$work/times"
