#!/usr/bin/env bash
# A/B timing of two builds' scrimp on one file: `e -tTHREADS` and
# `d -tTHREADS` of each, in rounds that alternate which build goes first,
# every run pinned to the same CPUs. Prints per build and operation the
# median wall seconds and peak RSS, B's median over A's, and B's time over
# A's within each round (robust to the load drifting between rounds). The
# compressed files of A and B must be identical and every restored file equal
# to the input.
#
#   scripts/bench_ab.sh BUILD_A BUILD_B FILE
# Environment: CPUS [0,1], ROUNDS [3], THREADS [2], OUT [a temporary folder]
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -eq 3 ] || usage
split_args "$@"
[ ${#builds[@]} -eq 2 ] && [ ${#files[@]} -eq 1 ] || usage
a=$(program "${builds[0]}" scrimp) b=$(program "${builds[1]}" scrimp) in=${files[0]}
ROUNDS=${ROUNDS:-3}
THREADS=${THREADS:-2}
make_scratch
: > "$work/times.tsv"

run() { # TAG BINARY OP SOURCE TARGET
  rm -f "$5"
  timed "$work/time" "$2" "$3" "-t$THREADS" "$4" "$5" || die "$1: scrimp $3 failed on $4"
  printf '%s\t%s\t%s\n' "$1" "$3" "$(cat "$work/time")" >> "$work/times.tsv"
}

for ((round = 0; round < ROUNDS; ++round)); do
  for tag in $(rotated "$round" A B); do
    bin=$a
    [ "$tag" = B ] && bin=$b
    run "$tag" "$bin" e "$in" "$work/$tag.sc"
    run "$tag" "$bin" d "$work/$tag.sc" "$work/$tag.out"
    cmp -s "$work/$tag.out" "$in" || die "$tag: the restored file differs from the input"
  done
  cmp -s "$work/A.sc" "$work/B.sc" || die "A and B wrote different compressed files"
done

seconds() { awk -F'\t' -v tag="$1" -v op="$2" '$1 == tag && $2 == op { split($3, f, " "); print f[1] }' "$work/times.tsv"; }
peak() { awk -F'\t' -v tag="$1" -v op="$2" '$1 == tag && $2 == op { split($3, f, " "); print f[2] }' "$work/times.tsv" | sort -n | tail -n 1; }

echo "file: $in ($(stat -c %s "$in") bytes), -t$THREADS, CPUs $CPUS, $ROUNDS rounds"
echo "A: $a"
echo "B: $b"
for op in e d; do
  ma=$(seconds A $op | median) mb=$(seconds B $op | median)
  ratios=$(paste <(seconds A $op) <(seconds B $op) | awk '{ printf "%.3f\n", $2 / $1 }')
  printf '%s: A %.2f s (peak RSS %d KB), B %.2f s (peak RSS %d KB), B/A %.3f\n' "$op" "$ma" "$(peak A $op)" \
    "$mb" "$(peak B $op)" "$(awk -v a="$ma" -v b="$mb" 'BEGIN { print b / a }')"
  echo "   B/A by round: $(paste -sd" " <<< "$ratios") (median $(median <<< "$ratios"))"
done
