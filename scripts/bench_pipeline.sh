#!/usr/bin/env bash
# Whole-pipeline benchmark: scrimp e/d beside bzip2 -9, xz -9, zstd -19 and
# zpaq -m4 on cuts of real corpus files, every command pinned to the same CPUs.
#
# Usage:
#   scripts/bench_pipeline.sh BUILD_DIR    # run BUILD_DIR's scrimp, then print the tables
#   scripts/bench_pipeline.sh summary      # only print the tables of $OUT
# Environment (defaults in brackets):
#   CORPUS     corpus directory [$SCRIMP_CORPUS, else ~/.cache/corpus]
#   FILES      "name:kind ..." cut from CORPUS [gcide.dict:text linux-6.1-core.tar:source cc1plus:binary]
#   SIZE_MB    cut size in MB of 10^6 bytes, decimals allowed [20]; SIZE_MB=2 for a quick run
#   CPUS       CPU list for taskset, used by every command [0,1]
#   THREADS    thread count of the multi-threaded runs: scrimp -tN and zpaq -tN [2]
#              (give `summary` the same THREADS as the run)
#   FILE_CPUS  optional "list list ...", one CPU list per file: files then run at
#              the same time, each file's scrimp and peer runs on its own list
#   CAP        seconds per command (timeout) [900]
#   DCAP       seconds per compact-mode scrimp decompression [CAP]
#   PEER_RUNS  hyperfine runs per peer command (0: one /usr/bin/time run) [3]
#   OVERSUB    file name for -t16 vs -tTHREADS [first of FILES]; OVERSUB_THREADS [16];
#              OVERSUB_DMODE c1|c0: the mode of that decompression pair [c1]
#   C0         1: also -c0 compression and decompression per file [1]
#   T1         1: also -t1 runs per file [1]
#   OUT        scratch cuts, outputs and results [/tmp/scrimp-pipeline-bench]
#   BUILD      1: build scrimp and compact_size_tool in BUILD_DIR first [1]
#   INSTALL    1: apt-get install missing peers (needs root) [1]
# Results: $OUT/results.tsv (one record per command) and $OUT/summary.txt.
# Figures: bits per input byte, MB/s (input MB / wall seconds, for d too),
# peak RSS (/usr/bin/time %M) / n, and the memory the design implies / n:
# the fixed part F, measured as the peak RSS of the same command on the
# file's first 1000 bytes (program image, model tables, fixed working state),
# plus the part that grows with n:
#   e compact: F + max(compact text + 4*(n/20), model space*n)
#   e plain:   F + 1.25n              d compact: F + model space*n
#   d plain:   F + 1.25n
# ("Compressed model space: X.XXn" already counts the rank codes, one word
# per 16 symbols and one per 128; the compact text comes from
# bench/compact_size_tool.) Every scrimp output is compared with the
# -tTHREADS compact output (same bytes for any thread count and mode) and every
# restored file with its input.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -eq 1 ] || usage
CORPUS=${CORPUS:-$(corpus_dir)}
FILES=${FILES:-gcide.dict:text linux-6.1-core.tar:source cc1plus:binary}
SIZE_MB=${SIZE_MB:-20}
CPUS=${CPUS:-0,1}
THREADS=${THREADS:-2}
FILE_CPUS=${FILE_CPUS:-}
CAP=${CAP:-900}
DCAP=${DCAP:-$CAP}
OVERSUB_DMODE=${OVERSUB_DMODE:-c1}
PEER_RUNS=${PEER_RUNS:-3}
OVERSUB=${OVERSUB:-$(echo "$FILES" | awk '{split($1, a, ":"); print a[1]}')}
OVERSUB_THREADS=${OVERSUB_THREADS:-16}
C0=${C0:-1}
T1=${T1:-1}
OUT=${OUT:-/tmp/scrimp-pipeline-bench}
BUILD=${BUILD:-1}
INSTALL=${INSTALL:-1}
build=${1%/}
scrimp="$build/src/cli/scrimp"
compact_tool="$build/bench/compact_size_tool"
results="$OUT/results.tsv"

summary() {
  # Records: file kind n tool op threads mode seconds rss_kb bytes status extra
  awk -F'\t' -v T="$THREADS" '
    function key(t, o, th, m) { return f SUBSEP t SUBSEP o SUBSEP th SUBSEP m }
    function ok(t, o, th, m,   k) { k = key(t, o, th, m); return (k in st) && st[k] == "ok" }
    function get(t, o, th, m, field) { return ok(t, o, th, m) ? val[key(t, o, th, m), field] : "" }
    function done(t, o, th, m,   k) { k = key(t, o, th, m); return (k in st) && val[k, "s"] != "" }
    # Speed of a run that finished; a star marks a wrong result (exit status or restored bytes).
    function speed(t, o, th, m,   k) {
      k = key(t, o, th, m)
      return done(t, o, th, m) ? mbps(val[k, "s"]) (st[k] == "ok" ? "" : "*") : "-"
    }
    function secs(t, o, th, m) { return done(t, o, th, m) ? val[key(t, o, th, m), "s"] : "" }
    function status(t, o, th, m,   k) { k = key(t, o, th, m); return (k in st) ? st[k] : "not run" }
    function mbps(s) { return s == "" || s <= 0 ? "-" : sprintf("%.3f", nn / 1e6 / s) }
    function ratio(x) { return x == "" ? "-" : sprintf("%.3f", x / nn) }
    function times(a, b) { return a == "" || b == "" || b <= 0 ? "-" : sprintf(a / b >= 10 ? "%.0fx" : "%.2fx", a / b) }
    function first(a, b) { return a != "" ? a : b }
    {
      f = $1; kind[f] = $2; n[f] = $3
      if (!(f in seen)) { seen[f] = 1; order[++files] = f }
      k = key($4, $5, $6, $7)
      st[k] = $11; val[k, "s"] = $8; val[k, "kb"] = $9; val[k, "bytes"] = $10; val[k, "x"] = $12
    }
    END {
      form = "%-14s %7s %9s %9s %9s %9s %8s %8s %8s %8s  %s\n"
      label["bzip2"] = "bzip2 -9"; label["xz"] = "xz -9"; label["zstd"] = "zstd -19"; label["zpaq"] = "zpaq -m4"
      split("bzip2 xz zstd zpaq", peers, " ")
      for (i = 1; i <= files; ++i) {
        f = order[i]; nn = n[f]
        ms = first(get("scrimp", "c", T, "c1", "x"), get("scrimp", "c", 1, "c1", "x"))
        ct = get("compact", "size", 0, "c1", "bytes")
        printf "\n== %s (%s), n = %d bytes; model space %sn; compact text %s bytes = %sn\n", f, kind[f], nn,
               ms == "" ? "?" : ms, ct == "" ? "?" : ct, ratio(ct)
        printf form, "tool", "bpb", "c MB/s", "c MB/s", "d MB/s", "d MB/s", "c RSS/n", "c dsgn/n", "d RSS/n", "d dsgn/n", "status"
        printf form, "", "", "-t1", "-t" T, "-t1", "-t" T, "", "", "", "", ""
        for (m = 1; m >= 0; --m) {
          mode = "c" m
          if (status("scrimp", "c", T, mode) == "not run") continue
          b = first(get("scrimp", "c", T, mode, "bytes"), get("scrimp", "c", 1, mode, "bytes"))
          ckb = first(get("scrimp", "c", T, mode, "kb"), get("scrimp", "c", 1, mode, "kb"))
          dkb = done("scrimp", "d", T, mode) ? val[key("scrimp", "d", T, mode), "kb"] : (done("scrimp", "d", 1, mode) ? val[key("scrimp", "d", 1, mode), "kb"] : "")
          fc = get("base", "c", T, mode, "kb"); fd = get("base", "d", T, mode, "kb")
          cd = ""; dd = ""
          if (m == 1) {
            if (ms != "") {
              code = ms * nn
              if (fd != "") dd = fd * 1024 + code
              if (fc != "" && ct != "") cd = fc * 1024 + (ct + 4 * int(nn / 20) > code ? ct + 4 * int(nn / 20) : code)
            }
          } else {
            if (fc != "") cd = fc * 1024 + 1.25 * nn
            if (fd != "") dd = fd * 1024 + 1.25 * nn
          }
          s = ""
          split("c:1 c:" T " d:1 d:" T, ops, " ")
          for (j = 1; j <= 4; ++j) {
            split(ops[j], p, ":"); x = status("scrimp", p[1], p[2], mode)
            if (x != "ok" && !(m == 0 && x == "not run")) s = s " " p[1] "-t" p[2] "=" x
          }
          printf form, "scrimp -" mode, b == "" ? "-" : sprintf("%.3f", 8 * b / nn),
                 speed("scrimp", "c", 1, mode), speed("scrimp", "c", T, mode),
                 speed("scrimp", "d", 1, mode), speed("scrimp", "d", T, mode),
                 ratio(ckb == "" ? "" : ckb * 1024), ratio(cd), ratio(dkb == "" ? "" : dkb * 1024), ratio(dd),
                 s == "" ? "ok" : substr(s, 2)
        }
        for (j = 1; j <= 4; ++j) {
          t = peers[j]
          b = get(t, "c", 0, "-", "bytes"); ckb = get(t, "c", 0, "-", "kb"); dkb = get(t, "d", 0, "-", "kb")
          s = ok(t, "c", 0, "-") && ok(t, "d", 0, "-") ? "ok" : "c=" status(t, "c", 0, "-") " d=" status(t, "d", 0, "-")
          printf form, label[t], b == "" ? "-" : sprintf("%.3f", 8 * b / nn), "", mbps(get(t, "c", 0, "-", "s")), "",
                 mbps(get(t, "d", 0, "-", "s")), ratio(ckb == "" ? "" : ckb * 1024), "", ratio(dkb == "" ? "" : dkb * 1024), "", s
        }
        c2 = secs("scrimp", "c", T, "c1"); d2 = secs("scrimp", "d", T, "c1")
        d2m = "c1"; if (d2 == "") { d2 = secs("scrimp", "d", T, "c0"); d2m = "c0" }
        printf "scrimp -t%s time / peer time (c: -c1, d: -%s; * = wrong result):", T, d2m
        for (j = 1; j <= 4; ++j) {
          t = peers[j]
          printf "  %s c %s d %s%s;", label[t], times(c2, get(t, "c", 0, "-", "s")), times(d2, get(t, "d", 0, "-", "s")),
                 d2 != "" && !ok("scrimp", "d", T, d2m) ? "*" : ""
        }
        printf "\n"
        for (m = 1; m >= 0; --m) {
          mode = "c" m
          if (status("scrimp", "c", 1, mode) == "not run" && status("scrimp", "d", 1, mode) == "not run") continue
          printf "-t1 time / -t%s time (-%s): c %s, d %s\n", T, mode,
                 times(secs("scrimp", "c", 1, mode), secs("scrimp", "c", T, mode)),
                 times(secs("scrimp", "d", 1, mode), secs("scrimp", "d", T, mode))
        }
        if (status("scrimp", "c", "o16", "c1") != "not run") {
          om = status("scrimp", "d", "o16", "c1") != "not run" ? "c1" : "c0"
          printf "-t16 time / -t%s time on the pinned CPUs: c -c1 %s (%s), d -%s %s (%s)\n", T,
                 times(secs("scrimp", "c", "o16", "c1"), c2), status("scrimp", "c", "o16", "c1"), om,
                 times(secs("scrimp", "d", "o16", om), secs("scrimp", "d", T, om)), status("scrimp", "d", "o16", om)
        }
      }
    }' "$@"
}

if [ "$1" = summary ]; then
  cat "$OUT"/results*.tsv > "$results.all"
  summary "$results.all" | tee "$OUT/summary.txt"
  exit 0
fi

is_build "$build" || usage
mkdir -p "$OUT"

if [ "$INSTALL" = 1 ]; then
  missing=""
  for p in bzip2:bzip2 xz:xz-utils zstd:zstd zpaq:zpaq hyperfine:hyperfine; do
    command -v "${p%%:*}" > /dev/null || missing="$missing ${p#*:}"
  done
  if [ -n "$missing" ]; then
    apt-get update -qq && apt-get install -y -qq $missing > "$OUT/apt.log" 2>&1 || echo "note: apt-get failed for$missing"
  fi
fi
if [ "$BUILD" = 1 ]; then
  cmake --build "$build" --target scrimp compact_size_tool > "$OUT/build.log" 2>&1 ||
    { echo "build failed, see $OUT/build.log"; exit 1; }
fi
have_hyperfine=0
command -v hyperfine > /dev/null && [ "$PEER_RUNS" -gt 0 ] && have_hyperfine=1

# Appends one record; the caller has set file, kind, n.
record() { printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$kind" "$n" "$@" >> "$res"; }

# capped CPUS LOG CMD...: wall seconds and peak RSS of CMD (capped at CAP s)
# into $secs, $kb and $rc.
capped() {
  local cpus=$1 log=$2; shift 2
  local tf="$log.time"
  timeout "${cap:-$CAP}" /usr/bin/time -f "%e %M" -o "$tf" taskset -c "$cpus" "$@" > "$log" 2>&1
  rc=$?
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then secs=""; kb=""; rc=124; return; fi
  read -r secs kb < <(tail -n 1 "$tf")
}

# Hyperfine median of a shell command line, when hyperfine is there.
hyperfine_median() {
  local cpus=$1 json=$2 cmd=$3 prep=${4:-true}
  hyperfine --style none --runs "$PEER_RUNS" --prepare "$prep" --export-json "$json" "taskset -c $cpus sh -c '$cmd'" > /dev/null 2>&1 &&
    jq -r '.results[0].median' "$json"
}

scrimp_run() {  # cpus op threads mode src dst
  local cpus=$1 op=$2 t=$3 m=$4 src=$5 dst=$6 tag=$7
  cap=$CAP; [ "$op$m" = dc1 ] && cap=$DCAP
  capped "$cpus" "$dst.log" "$scrimp" "$op" "-t$t" "-$m" "$src" "$dst"
  cap=""
  local status=ok extra=""
  if [ $rc -eq 124 ]; then status=timeout
  elif [ $rc -ne 0 ]; then status="exit$rc"
  elif [ "$op" = e ]; then
    extra=$(sed -n 's/^Compressed model space: \([0-9.]*\)n$/\1/p' "$dst.log")
    if [ -f "$ref" ] && ! cmp -s "$dst" "$ref"; then status=differs; fi
  else
    cmp -s "$dst" "$in" || status=mismatch
  fi
  record scrimp "${op/e/c}" "$tag" "$m" "${secs:-}" "${kb:-}" "$(stat -c %s "$dst" 2>/dev/null || echo 0)" "$status" "$extra"
  echo "  scrimp $op -t$t -$m ($tag): $status ${secs:-capped} s, ${kb:-?} KB"
  [ "$status" = ok ]
}

peer_run() {  # cpus tool
  local cpus=$1 tool=$2 d="$OUT/$file.$2" c x prep_x=true packed out
  mkdir -p "$d"; rm -rf "${d:?}"/*
  case $tool in
    bzip2) packed="$d/p.bz2"; out="$d/r"; c="bzip2 -9 -c $in > $packed"; x="bzip2 -d -c $packed > $out" ;;
    xz) packed="$d/p.xz"; out="$d/r"; c="xz -9 -c $in > $packed"; x="xz -d -c $packed > $out" ;;
    zstd) packed="$d/p.zst"; out="$d/r"; c="zstd -q -19 -c $in > $packed"; x="zstd -q -d -c $packed > $out" ;;
    zpaq) packed="$d/p.zpaq"; out="$d/x/$(basename "$in")"
      c="cd $(dirname "$in") && rm -f $packed && zpaq a $packed $(basename "$in") -m4 -t$THREADS"
      x="zpaq x $packed -to $d/x -force"
      prep_x="rm -rf $d/x" ;;  # zpaq skips restoring a file that is already there
  esac
  local op cmd status
  for op in c d; do
    [ $op = c ] && cmd=$c || cmd=$x
    capped "$cpus" "$d/$op.log" sh -c "$cmd"
    status=ok
    if [ $rc -eq 124 ]; then status=timeout; elif [ $rc -ne 0 ]; then status="exit$rc"; fi
    if [ $op = d ] && [ $status = ok ]; then cmp -s "$out" "$in" || status=mismatch; fi
    if [ $status = ok ] && [ $have_hyperfine = 1 ]; then
      local m prep=true; [ $op = d ] && prep=$prep_x
      m=$(hyperfine_median "$cpus" "$d/$op.json" "$cmd" "$prep") && secs=$m
    fi
    record "$tool" "$op" 0 - "${secs:-}" "${kb:-}" "$(stat -c %s "$packed" 2>/dev/null || echo 0)" "$status" ""
    echo "  $tool $op: $status ${secs:-capped} s, ${kb:-?} KB"
  done
}

bench_file() {  # name kind cpus
  local name=$1 cpus=$3
  file=$name; kind=$2
  res="$OUT/results-$name.tsv"; : > "$res"
  in="$OUT/$name.cut"
  head -c "$bytes" "$CORPUS/$name" > "$in"
  n=$(stat -c %s "$in")
  echo "== $name ($kind), $n bytes, CPUs $cpus"
  if [ -x "$compact_tool" ]; then
    local cb; cb=$("$compact_tool" "$in" | sed -n 's/.*compact_bytes=\([0-9]*\).*/\1/p')
    record compact size 0 c1 "" "" "$cb" ok ""
  fi
  for tool in bzip2 xz zstd zpaq; do peer_run "$cpus" "$tool"; done
  # The fixed part of scrimp's memory: the same commands on a tiny cut.
  local base="$OUT/$name.base" m
  head -c 1000 "$in" > "$base"
  for m in c1 c0; do
    capped "$cpus" "$base.$m.log" "$scrimp" e "-t$THREADS" "-$m" "$base" "$base.$m.scr"
    record base c "$THREADS" "$m" "${secs:-}" "${kb:-}" 0 ok ""
    capped "$cpus" "$base.$m.log" "$scrimp" d "-t$THREADS" "-$m" "$base.$m.scr" "$base.$m.out"
    record base d "$THREADS" "$m" "${secs:-}" "${kb:-}" 0 ok ""
  done
  # The -tTHREADS compact output is the reference every other output must equal;
  # decompression reads it (or the first other output that finished).
  local s="$OUT/$name" packed=""
  ref="$OUT/$name.none"
  scrimp_run "$cpus" e "$THREADS" c1 "$in" "$s.t2.scr" "$THREADS" && { ref="$s.t2.scr"; packed=$ref; }
  if [ "$T1" = 1 ]; then
    scrimp_run "$cpus" e 1 c1 "$in" "$s.t1.scr" 1 && [ -z "$packed" ] && packed="$s.t1.scr"
  fi
  if [ -n "$packed" ]; then
    scrimp_run "$cpus" d "$THREADS" c1 "$packed" "$s.t2.out" "$THREADS"
    [ "$T1" = 1 ] && scrimp_run "$cpus" d 1 c1 "$packed" "$s.t1.out" 1
  fi
  if [ "$C0" = 1 ]; then
    scrimp_run "$cpus" e "$THREADS" c0 "$in" "$s.c0.scr" "$THREADS" && [ -z "$packed" ] && packed="$s.c0.scr"
    [ -n "$packed" ] && scrimp_run "$cpus" d "$THREADS" c0 "$packed" "$s.c0.out" "$THREADS"
  fi
  if [ "$name" = "$OVERSUB" ]; then
    scrimp_run "$cpus" e "$OVERSUB_THREADS" c1 "$in" "$s.t16.scr" o16
    [ -n "$packed" ] && scrimp_run "$cpus" d "$OVERSUB_THREADS" "$OVERSUB_DMODE" "$packed" "$s.t16.out" o16
  fi
  rm -f "$s".*.out "$OUT/$name".*/r "$OUT/$name".*/x/*
}

bytes=$(awk -v m="$SIZE_MB" 'BEGIN { printf "%d", m * 1000000 }')
rm -f "$OUT"/results*.tsv
{
  echo "# $(date -u +%FT%TZ) $(cd "$repo" && git rev-parse --short HEAD) SIZE_MB=$SIZE_MB CAP=$CAP CPUS=$CPUS THREADS=$THREADS FILE_CPUS=$FILE_CPUS PEER_RUNS=$PEER_RUNS (hyperfine $have_hyperfine)"
  echo "# load: $(cat /proc/loadavg)"
} > "$OUT/header.txt"
i=0
for entry in $FILES; do
  i=$((i + 1))
  cpus=$CPUS
  [ -n "$FILE_CPUS" ] && cpus=$(echo "$FILE_CPUS" | awk -v i=$i '{print $i}')
  if [ -n "$FILE_CPUS" ]; then
    bench_file "${entry%%:*}" "${entry#*:}" "$cpus" > "$OUT/log-${entry%%:*}.txt" 2>&1 &
  else
    bench_file "${entry%%:*}" "${entry#*:}" "$cpus" 2>&1 | tee "$OUT/log-${entry%%:*}.txt"
  fi
done
wait
echo "# load at end: $(cat /proc/loadavg)" >> "$OUT/header.txt"
cat "$OUT"/results-*.tsv > "$results"
{ cat "$OUT/header.txt"; summary "$results"; } | tee "$OUT/summary.txt"
