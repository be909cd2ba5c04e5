#!/usr/bin/env bash
# A/B timing of two scrimp binaries on one file: `e -t2` and `d -t2` of each,
# in rounds that alternate which binary goes first, every run pinned to the
# same CPUs. Prints per binary and operation the median wall seconds and
# peak RSS, B's median time over A's, and B's time over A's within each
# round (robust to the load drifting between rounds); the compressed files of A and B
# must be identical and every restored file equal to the input.
#
# Usage: scripts/bench_ab.sh SCRIMP_A SCRIMP_B FILE
# Environment: CPUS [0,1], ROUNDS [3], THREADS [2], OUT [/tmp/scrimp-ab]
set -euo pipefail
a=$1 b=$2 in=$3
CPUS=${CPUS:-0,1}
ROUNDS=${ROUNDS:-3}
THREADS=${THREADS:-2}
OUT=${OUT:-/tmp/scrimp-ab}
mkdir -p "$OUT"
: > "$OUT/times.tsv"

run() {  # tag binary op src dst
  rm -f "$5"
  /usr/bin/time -f "%e %M" -o "$OUT/time" taskset -c "$CPUS" "$2" "$3" "-t$THREADS" "$4" "$5" > /dev/null 2>&1
  printf '%s\t%s\t%s\n' "$1" "$3" "$(cat "$OUT/time")" >> "$OUT/times.tsv"
}

for ((round = 0; round < ROUNDS; ++round)); do
  if ((round % 2)); then order="B A"; else order="A B"; fi
  for tag in $order; do
    bin=$a; [ "$tag" = B ] && bin=$b
    run "$tag" "$bin" e "$in" "$OUT/$tag.sc"
    run "$tag" "$bin" d "$OUT/$tag.sc" "$OUT/$tag.out"
    cmp -s "$OUT/$tag.out" "$in" || { echo "$tag: restored file differs from the input"; exit 1; }
  done
  cmp -s "$OUT/A.sc" "$OUT/B.sc" || { echo "A and B wrote different compressed files"; exit 1; }
done

echo "file: $in ($(stat -c %s "$in") bytes), -t$THREADS, CPUs $CPUS, $ROUNDS rounds"
echo "A: $a"
echo "B: $b"
awk -F'\t' '
  { split($3, f, " "); n = ++count[$1, $2]; t[$1, $2, n] = f[1]; if (f[2] > rss[$1, $2]) rss[$1, $2] = f[2] }
  function median(k, op,   n, i, j, v, x) {
    n = count[k, op]
    for (i = 1; i <= n; ++i) v[i] = t[k, op, i]
    for (i = 2; i <= n; ++i) { x = v[i]; for (j = i - 1; j >= 1 && v[j] > x; --j) v[j + 1] = v[j]; v[j + 1] = x }
    return v[int((n + 1) / 2)]
  }
  END {
    for (o = 1; o <= 2; ++o) {
      op = o == 1 ? "e" : "d"
      ma = median("A", op); mb = median("B", op)
      printf "%s: A %.2f s (peak RSS %d KB), B %.2f s (peak RSS %d KB), B/A %.3f\n", op, ma, rss["A", op], mb, rss["B", op], mb / ma
      # The ratio within each round, where both ran at nearly the same load.
      line = ""
      for (i = 1; i <= count["A", op]; ++i) { r[i] = t["B", op, i] / t["A", op, i]; line = line sprintf(" %.3f", r[i]) }
      n = count["A", op]
      for (i = 2; i <= n; ++i) { x = r[i]; for (j = i - 1; j >= 1 && r[j] > x; --j) r[j + 1] = r[j]; r[j + 1] = x }
      printf "   B/A by round:%s (median %.3f)\n", line, r[int((n + 1) / 2)]
    }
  }' "$OUT/times.tsv"
