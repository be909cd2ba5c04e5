#!/bin/sh
# Times the symbol model alone (bench/model_bench) beside zpaq -m4 -t1 on the
# same bytes, alternating the two RUNS times on one pinned CPU, and prints
# the fastest time of each, the model's ns/bit and MB/s, and the time ratio
# (the machine is shared: compare within one run only). Extra model_bench
# binaries, e.g. an older build, are timed in the same rotation.
#   scripts/bench_model.sh BUILD_DIR [TEXT [BYTES [RUNS [CPU [MODEL_BENCH...]]]]]
# TEXT defaults to gcide.dict in $SCRIMP_CORPUS (else ~/.cache/corpus), BYTES to 10000000, RUNS
# to 3, CPU to 14.
set -eu
build=${1:?usage: $0 BUILD_DIR [TEXT [BYTES [RUNS [CPU [MODEL_BENCH...]]]]]}
text=${2:-${SCRIMP_CORPUS:-$HOME/.cache/corpus}/gcide.dict}
bytes=${3:-10000000}
runs=${4:-3}
cpu=${5:-14}
shift $(( $# < 5 ? $# : 5 ))
tool=$build/bench/model_bench
[ -x "$tool" ] || { echo "no model_bench under $build" >&2; exit 1; }
command -v zpaq >/dev/null || { echo "zpaq not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c "$bytes" "$text" > "$tmp/in"
bytes=$(wc -c < "$tmp/in")

# seconds of wall time of one zpaq run
zpaq_time() {
  rm -f "$tmp/z.zpaq"
  /usr/bin/time -f "%e" -o "$tmp/t" taskset -c "$cpu" zpaq a "$tmp/z.zpaq" "$tmp/in" -m4 -t1 >/dev/null 2>&1
  cat "$tmp/t"
}
# the model's seconds and digest, as model_bench prints them
model_time() {
  taskset -c "$cpu" "$1" "$tmp/in" "$bytes" -n | sed -n 's/^model: \([0-9.]*\) s.*digest \([0-9a-f]*\).*/\1 \2/p'
}

: > "$tmp/times"
i=0
while [ $i -lt "$runs" ]; do
  for b in "$tool" "$@"; do echo "$b $(model_time "$b")" >> "$tmp/times"; done
  echo "zpaq $(zpaq_time)" >> "$tmp/times"
  i=$((i + 1))
done

awk -v n="$bytes" -v name="$(basename "$text")" '
  { if (!($1 in best) || $2 < best[$1]) best[$1] = $2; if (NF > 2) digest[$1] = $3; order[$1] = NR }
  END {
    printf "input %s: %d bytes, fastest of each\n", name, n
    z = best["zpaq"]
    printf "  zpaq -m4 -t1  %7.2f s  %6.3f MB/s\n", z, n / z / 1e6
    for (k in best) if (k != "zpaq")
      printf "  %s  %7.2f s  %6.1f ns/bit  %6.3f MB/s  digest %s  model/zpaq %.2f\n", k, best[k],
             best[k] * 1e9 / (8 * n), n / best[k] / 1e6, digest[k], best[k] / z
  }' "$tmp/times"
