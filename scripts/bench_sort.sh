#!/usr/bin/env bash
# The splitter sort alone (bench/sort_bench), in sections, for one build or
# several in turn (each run of a section goes through every build before the
# next), every run pinned to CPUS. Each sort_bench line is key=value pairs.
#
#   scripts/bench_sort.sh BUILD_DIR [BUILD_DIR...]
# Environment (defaults in brackets):
#   SECTIONS  any of memory speed hard repeats oversubscription modes
#             [memory speed hard repeats oversubscription]
#     memory            the first 100 MB of linux-6.1-core.tar, both storage modes
#     speed             gcide.dict prefixes of 10, 20 and 40 MB at -t1 and at one
#                       thread per CPU of CPUS, beside bzip2 -9
#     hard              long runs of one byte inside real text, capped at CAP s
#     repeats           copies, far repeats and periodic texts made from real
#                       text, beside real texts of the same length (REPEAT_FILES
#                       picks some; MODES the storage modes ["1 0"])
#     oversubscription  -t16 against -t2 on 10 MB of gcide.dict
#     modes             compact against plain at -t1 and -t2 on FILES
#                       ["gcide-10 linux-10 cc1plus-10 bible": 10 MB cuts and
#                       bible.txt], with a table of compact / plain time and
#                       peak memory per build, and whether every build and
#                       mode gave the same output
#   CPUS     [0,1]; CAP seconds per hard-case run [600]
#   OUT      the cut files and texts made [a temporary folder]
# The texts come from the corpus (scripts/get-corpus; $SCRIMP_CORPUS, else
# ~/.cache/corpus).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] || usage
split_args "$@"
[ ${#files[@]} -eq 0 ] || usage
benches=()
for b in "${builds[@]}"; do benches+=("$(program "$b" sort_bench)"); done
corpus=$(corpus_dir)
SECTIONS=${SECTIONS:-memory speed hard repeats oversubscription}
CAP=${CAP:-600}
MODES=${MODES:-1 0}
make_scratch
out=$work
want() { [[ " $SECTIONS " == *" $1 "* ]]; }
# run_sort ARG...: sort_bench ARG... with every build in turn, pinned; a run that
# hits its cap prints CAPPED and exits with status 2, which does not stop the
# script.
run_sort() {
  local i
  for i in "${!benches[@]}"; do
    [ ${#benches[@]} -eq 1 ] || printf 'build=%s ' "${builds[$i]}"
    pin "${benches[$i]}" "$@" || [ $? = 2 ] || die "sort_bench failed: $*"
  done
}
needed=""
for s in $SECTIONS; do
  case $s in
    memory) needed+=" linux-6.1-core.tar" ;;
    speed | oversubscription) needed+=" gcide.dict" ;;
    hard) needed+=" bible.txt gcide.dict american-english-huge" ;;
    repeats) needed+=" gcide.dict linux-6.1-core.tar" ;;
    modes) needed+=" gcide.dict linux-6.1-core.tar cc1plus bible.txt" ;;
    *) die "unknown section $s" ;;
  esac
done
for name in $needed; do corpus_file "$name" > /dev/null; done

if want memory; then
  echo "== memory: first 100 MB of linux-6.1-core.tar"
  for c in 1 0; do run_sort "$corpus/linux-6.1-core.tar" -c$c -m100000000; done
fi

if want speed; then
  threads=$(cpu_count)
  echo "== speed: gcide.dict prefixes, 1 thread and $threads threads, beside bzip2 -9"
  for mb in 10 20 40; do
    head -c $((mb * 1000000)) "$corpus/gcide.dict" > "$out/gcide-$mb"
    for c in 1 0; do for t in 1 "$threads"; do run_sort "$out/gcide-$mb" -c$c -t$t; done; done
    timed "$out/time" bzip2 -9 -c "$out/gcide-$mb"
    echo "bzip2 -9 file=gcide-$mb seconds=$(cut -d' ' -f1 "$out/time")" \
      "MBps=$(awk -v mb=$mb '{ print mb / $1 }' "$out/time")"
  done
fi

if want hard; then
  echo "== hard cases (capped at $CAP s), beside real texts"
  head -c 1000000 /dev/zero | tr '\0' 'a' > "$out/one-byte-1M"
  head -c 1000000 "$corpus/bible.txt" > "$out/bible-1M"
  head -c 2000000 "$corpus/bible.txt" > "$out/zr-a"
  tail -c +2000001 "$corpus/bible.txt" | head -c 2000000 > "$out/zr-b"
  cat "$out/zr-a" <(head -c 1000000 /dev/zero) "$out/zr-b" > "$out/bible-4M-zero-run"
  # Long runs of one byte: 0xFF inside text, 8 MB of zeros inside 16 MB, runs of
  # several lengths and bytes, and one run followed by a few bytes.
  cat "$out/zr-a" <(head -c 1048576 /dev/zero | tr '\0' '\377') "$out/zr-b" > "$out/bible-4M-ff-run"
  cat <(head -c 4000000 "$corpus/gcide.dict") <(head -c 8388608 /dev/zero) \
    <(tail -c +4000001 "$corpus/gcide.dict" | head -c 4000000) > "$out/gcide-16M-zero-8M"
  cat <(head -c 1000000 "$corpus/bible.txt") <(head -c 100000 /dev/zero) <(head -c 500000 "$corpus/gcide.dict") \
    <(head -c 1000000 /dev/zero) <(head -c 300000 /dev/zero | tr '\0' ' ') <(head -c 2000000 /dev/zero | tr '\0' '\377') \
    <(head -c 1000001 /dev/zero) <(head -c 1000000 "$corpus/american-english-huge") <(head -c 299999 /dev/zero) \
    > "$out/several-runs"
  { head -c 4194304 /dev/zero; printf 'hello\n'; } > "$out/run-then-bytes"
  for f in bible-1M one-byte-1M bible-4M-zero-run bible-4M-ff-run gcide-16M-zero-8M several-runs run-then-bytes; do
    for c in 1 0; do run_sort "$out/$f" -c$c -t2 -s"$CAP"; done
  done
  for c in 1 0; do run_sort "$corpus/bible.txt" -c$c -t2; done # the real text beside them
fi

if want repeats; then
  echo "== long repeats (capped at $CAP s), beside real texts of the same length"
  # Built from real text: copies of one block, a region repeated far away,
  # periodic texts, and one byte with a few others.
  gcide=$corpus/gcide.dict
  copies() { # copies OUT BLOCK_BYTES COUNT: COUNT copies of the first BLOCK_BYTES of gcide
    head -c "$2" "$gcide" > "$out/block.tmp"
    : > "$1"
    for ((i = 0; i < $3; ++i)); do cat "$out/block.tmp" >> "$1"; done
    rm -f "$out/block.tmp"
  }
  periodic() { # periodic OUT PERIOD TOTAL: the first PERIOD bytes of linux-6.1-core.tar repeated to TOTAL bytes
    head -c "$2" "$corpus/linux-6.1-core.tar" > "$1"
    while [ "$(stat -c %s "$1")" -lt "$3" ]; do cat "$1" "$1" > "$out/period.tmp"; mv "$out/period.tmp" "$1"; done
    truncate -s "$3" "$1"
  }
  copies "$out/rep-2x512K" 524288 2
  copies "$out/rep-2x8M" 8388608 2
  copies "$out/rep-4x2M" 2097152 4
  copies "$out/rep-16x2M" 2097152 16
  # Copies are a periodic text as rotations (the sort then orders one period);
  # 4 KB of other text after them breaks the period, as a tar's headers would.
  for f in rep-2x8M rep-4x2M rep-16x2M; do cat "$out/$f" <(tail -c 4096 "$gcide") > "$out/$f+tail"; done
  # 16 MB of real text with its 4 MB region from 2 MB on repeated at 12 MB.
  { head -c 12582912 "$gcide"; head -c 6291456 "$gcide" | tail -c 4194304; } > "$out/rep-16M-4M-far"
  periodic "$out/per-16M-1K" 1024 16777216
  periodic "$out/per-16M-100K" 102400 16777216
  periodic "$out/per-16M-3M" 3145728 16777216
  { head -c 8388608 /dev/zero | tr '\0' 'x'; printf 'ab'; head -c 8388605 /dev/zero | tr '\0' 'x'; printf 'c'; } \
    > "$out/one-byte-16M-few"
  head -c 1048576 "$gcide" > "$out/real-1M"
  head -c 16777216 "$gcide" > "$out/real-16M"
  head -c 8388608 "$corpus/linux-6.1-core.tar" > "$out/real-8M"
  for f in ${REPEAT_FILES:-real-1M rep-2x512K real-8M real-16M rep-2x8M rep-2x8M+tail rep-4x2M rep-4x2M+tail rep-16x2M \
    rep-16x2M+tail rep-16M-4M-far per-16M-1K per-16M-100K per-16M-3M one-byte-16M-few}; do
    for c in $MODES; do run_sort "$out/$f" -c$c -t2 -s"$CAP"; done
  done
fi

if want oversubscription; then
  echo "== oversubscription: -t16 against -t2"
  head -c 10000000 "$corpus/gcide.dict" > "$out/gcide-10"
  for c in 1 0; do for t in 2 16; do run_sort "$out/gcide-10" -c$c -t$t; done; done
fi

if want modes; then
  echo "== modes: compact against plain, at -t1 and -t2"
  FILES=${FILES:-gcide-10 linux-10 cc1plus-10 bible}
  [ -f "$out/gcide-10" ] || head -c 10000000 "$corpus/gcide.dict" > "$out/gcide-10"
  [ -f "$out/linux-10" ] || head -c 10000000 "$corpus/linux-6.1-core.tar" > "$out/linux-10"
  [ -f "$out/cc1plus-10" ] || head -c 10000000 "$corpus/cc1plus" > "$out/cc1plus-10"
  [ -f "$out/bible" ] || cp "$corpus/bible.txt" "$out/bible"
  field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }
  declare -A seconds rss hashes
  for f in $FILES; do
    for t in 1 2; do
      for i in "${!benches[@]}"; do
        for c in 1 0; do
          line=$(pin "${benches[$i]}" "$out/$f" -c$c -t$t)
          echo "build=${builds[$i]} $line"
          seconds[$i,$f,$t,$c]=$(field sort_s <<< "$line")
          rss[$i,$f,$t,$c]=$(field peak_rss_kb <<< "$line")
          hashes[$i,$f,$t,$c]=$(field output_hash <<< "$line")
        done
      done
    done
  done
  echo
  echo "| build | file | threads | compact s | plain s | compact / plain | compact peak KB | plain peak KB | output |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for f in $FILES; do
    for t in 1 2; do
      for i in "${!benches[@]}"; do
        cs=${seconds[$i,$f,$t,1]} ps=${seconds[$i,$f,$t,0]}
        same=same
        for c in 1 0; do [ "${hashes[$i,$f,$t,$c]}" = "${hashes[0,$f,1,0]}" ] || same=DIFFERENT; done
        printf '| %s | %s | %s | %s | %s | %.2f | %s | %s | %s |\n' "${builds[$i]}" "$f" "$t" "$cs" "$ps" \
          "$(echo "$cs / $ps" | bc -l)" "${rss[$i,$f,$t,1]}" "${rss[$i,$f,$t,0]}" "$same"
      done
    done
  done
fi
