#!/usr/bin/env bash
# The coding stage alone (bench/coding_stage_bench: from the end of the sort
# to the flush, and the decoding back), for one build or several in turn, at
# one thread count, pinned. Each round runs every build once, in the order
# given, so that a drift of the machine's speed touches them alike; the
# median and the fastest of the rounds are printed per build, with each
# build's median over the first build's.
#
#   scripts/bench_coding_stage.sh BUILD_DIR...
# Environment (defaults in brackets):
#   TEXT     [gcide.dict in $SCRIMP_CORPUS, else ~/.cache/corpus]
#   BYTES    bytes of TEXT [2000000]
#   THREADS  -t of the runs [2]
#   CPUS     taskset CPU list [0,1]
#   ROUNDS   [5]
#   FORM     plain or compact storage [plain]
# With the split model (two threads or more), the second thread's wait is
# printed too: while it waits, the input side is what bounds the stage.
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,18p' "$0"; exit 1; }
TEXT=${TEXT:-${SCRIMP_CORPUS:-$HOME/.cache/corpus}/gcide.dict}
BYTES=${BYTES:-2000000}
THREADS=${THREADS:-2}
CPUS=${CPUS:-0,1}
ROUNDS=${ROUNDS:-5}
FORM=${FORM:-plain}

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for r in $(seq "$ROUNDS"); do
  i=0
  for build in "$@"; do
    text=$(taskset -c "$CPUS" "$build/bench/coding_stage_bench" "$TEXT" "$BYTES" "$THREADS" 1 "$FORM")
    # (older builds print "encode: plain E s, compact ...")
    e=$(sed -n -e 's/.*encode \([0-9.]*\) s,.*/\1/p' -e "s/.*encode: $FORM \([0-9.]*\) s.*/\1/p" <<< "$text")
    d=$(sed -n -e 's/.*decode \([0-9.]*\) s$/\1/p' -e "s/.*decode: $FORM \([0-9.]*\) s.*/\1/p" <<< "$text")
    w=$(sed -n 's/.*encode, second thread.* \([0-9.]*\) s$/\1/p' <<< "$text")
    echo "$i $e $d ${w:--}" >> "$out"
    echo "round $r: $build: encode $e s, decode $d s, second thread waited ${w:--} s"
    i=$((i + 1))
  done
done

echo "$(basename "$TEXT"), $BYTES bytes, -t$THREADS, $FORM, CPUs $CPUS, $ROUNDS rounds (median, fastest)"
i=0
for build in "$@"; do
  awk -v i="$i" -v name="$build" '
    function median(a, n,   j, k, t) {
      for (j = 1; j <= n; ++j) for (k = j + 1; k <= n; ++k) if (a[k] < a[j]) { t = a[j]; a[j] = a[k]; a[k] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    $1 == 0 { e0[++n0] = $2; d0[n0] = $3 }
    $1 == i { e[++n] = $2; d[n] = $3; if (min_e == "" || $2 < min_e) min_e = $2; if (min_d == "" || $3 < min_d) min_d = $3 }
    END {
      me = median(e, n); md = median(d, n); me0 = median(e0, n0); md0 = median(d0, n0)
      printf "  %s: encode %.2f s (%.2f), decode %.2f s (%.2f); median over the first build: encode %.3f, decode %.3f\n",
             name, me, min_e, md, min_d, me / me0, md / md0
    }' "$out"
  i=$((i + 1))
done
