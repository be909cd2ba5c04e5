#!/usr/bin/env bash
# Decompression time and peak memory in compact (-c1) and plain (-c0)
# storage, for one build or several in turn (an older build beside a newer
# one), with the compact / plain time ratio per build and thread count.
#
#   scripts/bench_decompress_modes.sh BUILD_DIR [BUILD_DIR...] FILE...
# Environment: CPUS [0,1] (-t1 runs take its first CPU), THREADS thread
# counts ["1 2"], OUT [a temporary folder]
# Each FILE is compressed once with the first build (plain storage, two
# threads; the file is the same for any mode and thread count), then every
# decompression runs in turn, build after build, and its output is compared
# with FILE. Prints one line per run (file, build, mode, threads, seconds,
# peak RSS in KB, ok or WRONG) and then the ratios.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 2 ] || usage
split_args "$@"
[ ${#files[@]} -ge 1 ] || usage
bins=()
for b in "${builds[@]}"; do bins+=("$(program "$b" scrimp)"); done
THREADS=${THREADS:-1 2}
make_scratch
results=$work/runs.tsv
: > "$results"
all_cpus=$CPUS
for f in "${files[@]}"; do
  name=$(basename "$f")
  pin "${bins[0]}" -c0 -t2 e "$f" "$work/$name.sc" > /dev/null 2>&1 || die "cannot compress $f"
  for t in $THREADS; do
    CPUS=$all_cpus
    [ "$t" = 1 ] && CPUS=$(first_cpu)
    for c in 1 0; do
      for i in "${!bins[@]}"; do
        timed "$work/time" "${bins[$i]}" -c$c -t"$t" d "$work/$name.sc" "$work/restored" || true
        status=ok
        cmp -s "$work/restored" "$f" || status=WRONG
        read -r secs rss < <(tail -n 1 "$work/time")
        printf '%s\t%s\tc%d\tt%s\t%s\t%s\t%s\n' "$name" "${builds[$i]}" "$c" "$t" "$secs" "$rss" "$status" |
          tee -a "$results"
      done
    done
  done
done
CPUS=$all_cpus
echo "compact / plain time, compact peak RSS (KB), per build:"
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
