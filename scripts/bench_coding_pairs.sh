#!/usr/bin/env bash
# The coding stage of two builds run at the same time, each on its own CPU
# list, the lists swapped every round: on a shared machine whose speed drifts
# by tens of percent within a minute, a drift then touches both runs of a
# round alike, and the per-round ratio B / A is what is compared. Prints each
# round's encoding (and decoding) times and ratios, then their medians.
#
#   scripts/bench_coding_pairs.sh BUILD_A BUILD_B
# Environment (defaults in brackets):
#   TEXT     [gcide.dict in $SCRIMP_CORPUS, else ~/.cache/corpus]
#   BYTES    bytes of TEXT [2000000]
#   THREADS  -t of the runs [2]
#   CPUS_A, CPUS_B  the two taskset CPU lists [2,3 and 4,5]; give each
#            THREADS CPUs
#   ROUNDS   [6]
# Builds whose bench prints "encode: plain E s, compact ..." (older ones)
# are read too; their compact runs come after the plain ones, so only the
# plain encoding overlaps the other build's run exactly.
set -euo pipefail
[ $# -eq 2 ] || { sed -n '2,17p' "$0"; exit 1; }
TEXT=${TEXT:-${SCRIMP_CORPUS:-$HOME/.cache/corpus}/gcide.dict}
BYTES=${BYTES:-2000000}
THREADS=${THREADS:-2}
CPUS_A=${CPUS_A:-2,3}
CPUS_B=${CPUS_B:-4,5}
ROUNDS=${ROUNDS:-6}

out_a=$(mktemp) out_b=$(mktemp) rows=$(mktemp)
trap 'rm -f "$out_a" "$out_b" "$rows"' EXIT
encode_time() { sed -n -e 's/.*encode \([0-9.]*\) s,.*/\1/p' -e 's/.*encode: plain \([0-9.]*\) s.*/\1/p' "$1"; }
decode_time() { sed -n -e 's/.*decode \([0-9.]*\) s$/\1/p' -e 's/.*decode: plain \([0-9.]*\) s.*/\1/p' "$1"; }
for r in $(seq "$ROUNDS"); do
  if [ $((r % 2)) = 1 ]; then ca=$CPUS_A cb=$CPUS_B; else ca=$CPUS_B cb=$CPUS_A; fi
  taskset -c "$ca" "$1/bench/coding_stage_bench" "$TEXT" "$BYTES" "$THREADS" 1 plain > "$out_a" &
  taskset -c "$cb" "$2/bench/coding_stage_bench" "$TEXT" "$BYTES" "$THREADS" 1 plain > "$out_b" &
  wait
  ea=$(encode_time "$out_a") eb=$(encode_time "$out_b") da=$(decode_time "$out_a") db=$(decode_time "$out_b")
  echo "$ea $eb $da $db" >> "$rows"
  awk -v r="$r" -v ca="$ca" -v cb="$cb" '{ printf "round %d (A on %s, B on %s): encode %.2f / %.2f s = %.3f, decode %.2f / %.2f s = %.3f\n", r, ca, cb, $2, $1, $2 / $1, $4, $3, $4 / $3 }' <<< "$ea $eb $da $db"
done
awk -v name_a="$1" -v name_b="$2" -v t="$THREADS" -v bytes="$BYTES" '
  function median(a, n,   j, k, x) {
    for (j = 1; j <= n; ++j) for (k = j + 1; k <= n; ++k) if (a[k] < a[j]) { x = a[j]; a[j] = a[k]; a[k] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { e[NR] = $2 / $1; d[NR] = $4 / $3 }
  END {
    printf "%s bytes, -t%d, plain, %d rounds: B / A median: encode %.3f, decode %.3f\n  A = %s\n  B = %s\n",
           bytes, t, NR, median(e, NR), median(d, NR), name_a, name_b
  }' "$rows"
