#!/usr/bin/env bash
# Members in flight: whole-file compression and decompression of large
# inputs as one stream and cut into members of several sizes, beside
# zpaq -m4 (and optionally xz -9e) at the same thread count, every command
# pinned to the same CPUs. Every restored file is compared with its input.
#
# Usage:
#   scripts/bench_members.sh BUILD_DIR FILE...   # FILE a path, or a name in the corpus
#   scripts/bench_members.sh summary             # only print the table of $OUT
# Environment (defaults in brackets):
#   CPUS     taskset CPU list of every command [0-7]
#   THREADS  scrimp -tN, zpaq -tN, xz -TN [8]
#   CONFIGS  what to run per file, in turn [one b16M b32M b64M zpaq]:
#            one (no -b), bSIZE (-bSIZE), mSIZE+bSIZE style "b32M:m200M"
#            (extra options after the colon, -mSIZE), zpaq, xz
#   OUT      scratch outputs and results [/tmp/scrimp-members-bench]
# Results: $OUT/results.tsv, one record per file and configuration:
#   file config bytes e_seconds e_peak_kb d_seconds d_peak_kb
# and $OUT/summary.txt: the same with ratios to the "one" row of its file.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
CPUS=${CPUS:-0-7}
THREADS=${THREADS:-8}
CONFIGS=${CONFIGS:-one b16M b32M b64M zpaq}
OUT=${OUT:-/tmp/scrimp-members-bench}
mkdir -p "$OUT"
results=$OUT/results.tsv

summary() {
  [ -f "$results" ] || die "no results in $OUT"
  awk -F'\t' '
    BEGIN { printf "%-28s %-12s %12s %9s %9s %9s %9s %8s %8s %8s\n", "file", "config", "bytes", "e s", "d s",
            "e MB", "d MB", "e/one", "d/one", "size/one" }
    { if ($2 == "one") { one_e[$1] = $4; one_d[$1] = $6; one_b[$1] = $3 }
      row[NR] = $0 }
    END { for (i = 1; i <= NR; ++i) { split(row[i], f, "\t")
            re = (f[1] in one_e) ? sprintf("%.2fx", one_e[f[1]] / f[4]) : "-"
            rd = (f[1] in one_d) ? sprintf("%.2fx", one_d[f[1]] / f[6]) : "-"
            rb = (f[1] in one_b) ? sprintf("%+.2f%%", 100 * (f[3] / one_b[f[1]] - 1)) : "-"
            printf "%-28s %-12s %12d %9.1f %9.1f %9.1f %9.1f %8s %8s %8s\n", f[1], f[2], f[3], f[4], f[6],
                   f[5] / 1024, f[7] / 1024, re, rd, rb } }' "$results" | tee "$OUT/summary.txt"
}

if [ "${1:-}" = summary ]; then summary; exit 0; fi
[ $# -ge 2 ] || usage
build=$1; shift
scrimp=$build/src/cli/scrimp
[ -x "$scrimp" ] || die "no $scrimp"
corpus=${SCRIMP_CORPUS:-$HOME/.cache/corpus}

# timed LOG COMMAND...: COMMAND pinned; "seconds peak_kb" into LOG.
timed() {
  local log=$1; shift
  /usr/bin/time -f "%e %M" -o "$log" taskset -c "$CPUS" "$@" >/dev/null 2>>"$OUT/stderr.log"
}

for file in "$@"; do
  [ -f "$file" ] || file=$corpus/$file
  [ -f "$file" ] || die "no input $file"
  name=$(basename "$file")
  for config in $CONFIGS; do
    packed=$OUT/$name.$config.pack
    restored=$OUT/$name.$config.out
    rm -rf "$packed" "$restored"
    case $config in
      zpaq)
        rm -rf "$OUT/zpaq-x"; mkdir -p "$OUT/zpaq-x"
        (cd "$(dirname "$file")" && timed "$OUT/e.log" zpaq a "$packed.zpaq" "$name" -m4 -t"$THREADS")
        (cd "$OUT/zpaq-x" && timed "$OUT/d.log" zpaq x "$packed.zpaq" -t"$THREADS" -f)
        bytes=$(stat -c %s "$packed.zpaq")
        cmp "$file" "$OUT/zpaq-x/$name"
        rm -rf "$OUT/zpaq-x" "$packed.zpaq" ;;
      xz)
        timed "$OUT/e.log" sh -c 'xz -9e -T"$1" -c "$2" >"$3"' xz "$THREADS" "$file" "$packed"
        timed "$OUT/d.log" sh -c 'xz -d -T"$1" -c "$2" >"$3"' xz "$THREADS" "$packed" "$restored"
        bytes=$(stat -c %s "$packed")
        cmp "$file" "$restored" ;;
      *)
        options=(-t"$THREADS")
        main=${config%%:*}
        [ "$main" = one ] || options+=(-"$main")
        if [ "$main" != "$config" ]; then options+=(-"${config#*:}"); fi
        timed "$OUT/e.log" "$scrimp" e "${options[@]}" "$file" "$packed"
        decode=(-t"$THREADS")
        if [ "$main" != "$config" ]; then decode+=(-"${config#*:}"); fi
        timed "$OUT/d.log" "$scrimp" d "${decode[@]}" "$packed" "$restored"
        bytes=$(stat -c %s "$packed")
        cmp "$file" "$restored" ;;
    esac
    read -r es ek <"$OUT/e.log"
    read -r ds dk <"$OUT/d.log"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$config" "$bytes" "$es" "$ek" "$ds" "$dk" | tee -a "$results"
    rm -f "$packed" "$restored"
  done
done
summary
