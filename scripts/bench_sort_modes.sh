#!/usr/bin/env bash
# The sort alone in both storage modes, at one and two threads, on two CPUs:
# the compact sort's time against the plain sort's, for one build or several
# (then run in turn on each file, so that they see the same machine).
#   scripts/bench_sort_modes.sh BUILD_DIR [BUILD_DIR ...]
# Settings: CORPUS (default $SCRIMP_CORPUS, then ~/.cache/corpus), CPUS (two
# CPUs, default 0,1), OUT (scratch folder), FILES (names in OUT, made from the
# corpus: gcide-10 linux-10 cc1plus-10 bible).
# Prints one line per run and a table of compact / plain time per build.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR ...]" >&2; exit 2; }
corpus=${CORPUS:-${SCRIMP_CORPUS:-$HOME/.cache/corpus}}
cpus=${CPUS:-0,1}
out=${OUT:-/tmp/scrimp-sort-modes}
files=${FILES:-"gcide-10 linux-10 cc1plus-10 bible"}
mkdir -p "$out"
[ -f "$out/gcide-10" ] || head -c 10000000 "$corpus/gcide.dict" > "$out/gcide-10"
[ -f "$out/linux-10" ] || head -c 10000000 "$corpus/linux-6.1-core.tar" > "$out/linux-10"
[ -f "$out/cc1plus-10" ] || head -c 10000000 "$corpus/cc1plus" > "$out/cc1plus-10"
[ -f "$out/bible" ] || cp "$corpus/bible.txt" "$out/bible"

field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
declare -A seconds rss hashes
for f in $files; do
  for t in 1 2; do
    for b in "$@"; do
      for c in 1 0; do
        line=$(taskset -c "$cpus" "$b/bench/sort_bench" "$out/$f" -c$c -t$t)
        echo "build=$b $line"
        seconds[$b,$f,$t,$c]=$(echo "$line" | field sort_s)
        rss[$b,$f,$t,$c]=$(echo "$line" | field peak_rss_kb)
        hashes[$b,$f,$t,$c]=$(echo "$line" | field output_hash)
      done
    done
  done
done

echo
echo "| build | file | threads | compact s | plain s | compact / plain | compact peak KB | plain peak KB | output |"
echo "|---|---|---|---|---|---|---|---|---|"
first=$1
for f in $files; do
  for t in 1 2; do
    for b in "$@"; do
      cs=${seconds[$b,$f,$t,1]} ps=${seconds[$b,$f,$t,0]}
      same=same
      for c in 1 0; do [ "${hashes[$b,$f,$t,$c]}" = "${hashes[$first,$f,1,0]}" ] || same=DIFFERENT; done
      printf '| %s | %s | %s | %s | %s | %.2f | %s | %s | %s |\n' "$b" "$f" "$t" "$cs" "$ps" \
        "$(echo "$cs / $ps" | bc -l)" "${rss[$b,$f,$t,1]}" "${rss[$b,$f,$t,0]}" "$same"
    done
  done
done
