#!/usr/bin/env bash
# Whole compression in the default mode by thread count, beside zpaq -m4 on
# the same CPUs, with the wall time of each phase (bench/phase_times): what
# the model's stages give a whole run. Each round runs every build (and
# zpaq) once per file and thread count, the builds' order rotated; then per
# file and thread count it prints each build's median wall seconds, peak
# RSS and phase times, its median over zpaq's and over the first build's.
# Every build's compressed file must be the same.
#
#   scripts/bench_model_stages.sh BUILD_DIR [BUILD_DIR...]
# Environment (defaults in brackets):
#   FILES    corpus files [gcide.dict linux-6.1-core.tar cc1plus]
#   SIZE_MB  the first SIZE_MB MB (10^6 bytes) of each [10]
#   THREADS  thread counts ["2 4 8"]; a run of -tN is pinned to the first N
#            CPUs of CPUS
#   CPUS     [0-7]
#   ROUNDS   [3]
#   ZPAQ     1: zpaq a -m4 -tN beside each [1]
#   DECODE   1: also time each build's decompression (-t of the largest
#            thread count) and compare the restored file [1]
#   OUT      scratch cuts, outputs and results.tsv [a temporary folder]
set -euo pipefail
CPUS=${CPUS:-0-7}
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] || usage
split_args "$@"
[ ${#files[@]} -eq 0 ] || usage
FILES=${FILES:-gcide.dict linux-6.1-core.tar cc1plus}
SIZE_MB=${SIZE_MB:-10}
THREADS=${THREADS:-2 4 8}
ROUNDS=${ROUNDS:-3}
ZPAQ=${ZPAQ:-1}
DECODE=${DECODE:-1}
[ "$ZPAQ" = 1 ] && need zpaq
make_scratch
tools=()
for b in "${builds[@]}"; do tools+=("$(program "$b" phase_times)"); done
cpu_list=$(tr ',' '\n' <<< "$CPUS" | awk -F- '{ for (c = $1; c <= (NF == 2 ? $2 : $1); ++c) print c }')
first_cpus() { head -n "$1" <<< "$cpu_list" | paste -sd,; }
results=$work/results.tsv
: > "$results"

# run FILE THREADS WHO ROUND CPUS COMMAND...: one timed run, its record
# "file threads who round wall rss phases" appended to results.tsv.
run() {
  local file=$1 threads=$2 who=$3 round=$4 cpus=$5
  shift 5
  /usr/bin/time -f "%e %M" -o "$work/time" taskset -c "$cpus" "$@" > "$work/stdout" 2> "$work/stderr" ||
    die "$who failed on $file: $(tail -n 3 "$work/stderr")"
  local phases
  phases=$(sed -n 's/.*total [0-9.]* s; //p' "$work/stdout")
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$threads" "$who" "$round" $(cat "$work/time") "${phases:--}" >> "$results"
}

max_threads=$(tr ' ' '\n' <<< "$THREADS" | sort -n | tail -n 1)
for name in $FILES; do
  src=$(corpus_file "$name")
  cut=$work/$name.cut
  head -c "$(awk -v m="$SIZE_MB" 'BEGIN { printf "%d", m * 1000000 }')" "$src" > "$cut"
  for ((round = 0; round < ROUNDS; ++round)); do
    for t in $THREADS; do
      cpus=$(first_cpus "$t")
      for i in $(rotated "$round" $(seq 0 $((${#builds[@]} - 1)))); do
        run "$name" "$t" "build$i" "$round" "$cpus" "${tools[$i]}" e "$cut" "$work/$name.$i.sc" "-t$t"
        cmp -s "$work/$name.0.sc" "$work/$name.$i.sc" || die "build $i's file differs from build 0's on $name -t$t"
      done
      if [ "$ZPAQ" = 1 ]; then
        rm -f "$work/$name.zpaq"
        run "$name" "$t" zpaq "$round" "$cpus" zpaq a "$work/$name.zpaq" "$cut" -m4 "-t$t"
      fi
    done
    if [ "$DECODE" = 1 ]; then
      cpus=$(first_cpus "$max_threads")
      for i in $(rotated "$round" $(seq 0 $((${#builds[@]} - 1)))); do
        rm -f "$work/$name.$i.out"
        run "$name" "d$max_threads" "build$i" "$round" "$cpus" "${tools[$i]}" d "$work/$name.$i.sc" "$work/$name.$i.out" \
          "-t$max_threads"
        cmp -s "$cut" "$work/$name.$i.out" || die "build $i restored $name wrongly"
      done
    fi
  done
done

echo "builds: ${builds[*]} (build0 = ${builds[0]}); CPUs $CPUS; $ROUNDS rounds; first $SIZE_MB MB of each file"
awk -F'\t' '
  { key = $1 SUBSEP $2 SUBSEP $3; n[key]++; wall[key, n[key]] = $5; rss[key] = $6 > rss[key] ? $6 : rss[key];
    phases[key, n[key]] = $7; if (!(($1, $2) in seen)) { seen[$1, $2] = 1; order[++rows] = $1 SUBSEP $2 }
    if (!(($1, $2, $3) in whos)) { whos[$1, $2, $3] = 1; who[$1, $2, ++count[$1, $2]] = $3 } }
  function med(key,   i, j, t, m, v) {
    m = n[key]; for (i = 1; i <= m; ++i) v[i] = wall[key, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2 }
  # The phases of the run whose wall time is the median (or nearest to it).
  function med_phases(key, target,   i, best, d, bd) {
    bd = 1e30; for (i = 1; i <= n[key]; ++i) { d = wall[key, i] - target; if (d < 0) d = -d; if (d < bd) { bd = d; best = i } }
    return phases[key, best] }
  END {
    printf "%-20s %-5s %-7s %9s %9s %8s %8s  %s\n", "file", "-t", "who", "median s", "peak MiB", "÷zpaq", "÷build0", "phases (median run)"
    for (r = 1; r <= rows; ++r) {
      split(order[r], f, SUBSEP)
      z = ((f[1], f[2], "zpaq") in n) ? med(f[1] SUBSEP f[2] SUBSEP "zpaq") : 0
      b0 = med(f[1] SUBSEP f[2] SUBSEP "build0")
      for (k = 1; k <= count[f[1], f[2]]; ++k) {
        w = who[f[1], f[2], k]; key = f[1] SUBSEP f[2] SUBSEP w; m = med(key)
        printf "%-20s %-5s %-7s %9.2f %9.1f %8s %8.3f  %s\n", f[1], f[2], w, m, rss[key] / 1024,
          z && w != "zpaq" ? sprintf("%.2f", m / z) : "", m / b0, w == "zpaq" ? "" : med_phases(key, m)
      }
    }
  }' "$results" | tee "$work/summary.txt"
