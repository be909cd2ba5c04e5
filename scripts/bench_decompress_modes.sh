#!/usr/bin/env bash
# Decompression time and peak memory in compact (-c1) and plain (-c0) storage,
# for one scrimp binary or two (an older build beside a newer one, in turns),
# with the compact / plain time ratio per binary and thread count.
#
#   scripts/bench_decompress_modes.sh SCRIMP [BASELINE_SCRIMP] -- FILE...
# Environment (defaults in brackets):
#   CPU1     the CPU for -t1 runs [0]
#   CPUS     the CPU list for the other thread counts [0,1]
#   THREADS  thread counts [1 2]
#   OUT      scratch directory [a new temporary one]
# Each FILE is compressed once with SCRIMP (plain storage, two threads; the
# file is the same for any mode and thread count), then every decompression
# runs in turn, binary after binary, through /usr/bin/time, and its output
# is compared with FILE. Prints one line per run (file, binary, mode,
# threads, seconds, peak RSS in KB) and then the ratios.
set -euo pipefail
bins=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do bins+=("$1"); shift; done
[ $# -gt 0 ] && shift
[ ${#bins[@]} -ge 1 ] && [ $# -ge 1 ] || { echo "usage: $0 SCRIMP [BASELINE_SCRIMP] -- FILE..." >&2; exit 1; }
CPU1=${CPU1:-0}
CPUS=${CPUS:-0,1}
THREADS=${THREADS:-1 2}
own_out=0
if [ -z "${OUT:-}" ]; then OUT=$(mktemp -d); own_out=1; fi
trap '[ $own_out = 1 ] && rm -rf "$OUT"' EXIT
results="$OUT/runs.tsv"
: > "$results"
for f in "$@"; do
  name=$(basename "$f")
  taskset -c "$CPUS" "${bins[0]}" -c0 -t2 e "$f" "$OUT/$name.sc" > /dev/null
  for t in $THREADS; do
    cpus=$CPUS
    [ "$t" = 1 ] && cpus=$CPU1
    for c in 1 0; do
      for b in "${!bins[@]}"; do
        /usr/bin/time -f "%e %M" -o "$OUT/time" taskset -c "$cpus" "${bins[$b]}" -c$c -t$t d \
          "$OUT/$name.sc" "$OUT/restored" > /dev/null 2>&1 || true
        status=ok
        cmp -s "$OUT/restored" "$f" || status=WRONG
        read -r secs rss < <(tail -1 "$OUT/time")
        printf '%s\tbin%d\tc%d\tt%s\t%s\t%s\t%s\n' "$name" "$b" "$c" "$t" "$secs" "$rss" "$status" |
          tee -a "$results"
      done
    done
  done
done
echo "compact / plain time, compact peak RSS (KB), per binary (bin0 = ${bins[0]}):"
awk -F'\t' '
  { s[$1, $2, $3, $4] = $5; m[$1, $2, $3, $4] = $6; if (!($1 in seen)) { seen[$1] = 1; order[++nf] = $1 }
    bin[$2] = 1; thr[$4] = 1 }
  END {
    for (i = 1; i <= nf; ++i) for (b in bin) for (t in thr) {
      f = order[i]
      if (s[f, b, "c0", t] > 0)
        printf "%s %s %s: %.3f (%s s / %s s), compact RSS %s\n", f, b, t,
          s[f, b, "c1", t] / s[f, b, "c0", t], s[f, b, "c1", t], s[f, b, "c0", t], m[f, b, "c1", t]
    }
  }' "$results" | sort
