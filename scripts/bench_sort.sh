#!/usr/bin/env bash
# Sort benchmark runs: memory on linux-6.1-core.tar, speed on gcide.dict beside
# bzip2 -9, the hard cases, and oversubscription on two CPUs.
#   scripts/bench_sort.sh BUILD_DIR CORPUS_DIR [OUT_DIR] [SECTION]
# SECTION (default: all) is one of memory, speed, hard, repeats, oversubscription.
# BUILD_DIR holds bench/sort_bench; CORPUS_DIR comes from
# scripts/get-corpus (by default ~/.cache/corpus). Each sort_bench line is key=value pairs.
set -euo pipefail
build=${1:?build dir}; corpus=${2:?corpus dir}; out=${3:-/tmp/scrimp-sort-bench}; section=${4:-all}
bench="$build/bench/sort_bench"
mkdir -p "$out"
cpus=$(nproc)
cap=${CAP:-600}  # seconds per hard-case run
cpus2=${CPUS:-0,1}  # the two CPUs of the two-CPU runs
# REPEAT_FILES: the cases of the repeats section to run (default: all).
modes=${MODES:-1 0}  # storage modes of the repeats section: 1 compact, 0 plain
want() { [ "$section" = all ] || [ "$section" = "$1" ]; }

if want memory; then
echo "== memory: first 100 MB of linux-6.1-core.tar"
for c in 1 0; do "$bench" "$corpus/linux-6.1-core.tar" -c$c -m100000000; done
fi

if want speed; then
echo "== speed: gcide.dict prefixes, 1 thread and $cpus threads, beside bzip2 -9"
for mb in 10 20 40; do
  head -c $((mb * 1000000)) "$corpus/gcide.dict" > "$out/gcide-$mb"
  for c in 1 0; do for t in 1 "$cpus"; do "$bench" "$out/gcide-$mb" -c$c -t$t; done; done
  s=$(date +%s.%N); bzip2 -9 -c "$out/gcide-$mb" > /dev/null; e=$(date +%s.%N)
  echo "bzip2 -9 file=gcide-$mb seconds=$(echo "$e - $s" | bc) MBps=$(echo "$mb / ($e - $s)" | bc -l)"
done
fi

if want hard; then
echo "== hard cases on two CPUs (capped at $cap s), beside real texts"
head -c 1000000 /dev/zero | tr '\0' 'a' > "$out/one-byte-1M"
head -c 1000000 "$corpus/bible.txt" > "$out/bible-1M"
head -c 2000000 "$corpus/bible.txt" > "$out/zr-a"; tail -c +2000001 "$corpus/bible.txt" | head -c 2000000 > "$out/zr-b"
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
  for c in 1 0; do taskset -c "$cpus2" "$bench" "$out/$f" -c$c -t2 -s$cap || true; done
done
for c in 1 0; do taskset -c "$cpus2" "$bench" "$corpus/bible.txt" -c$c -t2; done  # the real text beside them
fi

if want repeats; then
echo "== long repeats on two CPUs (capped at $cap s), beside real texts of the same length"
# Built from real text: copies of one block, a region repeated far away,
# periodic texts, and one byte with a few others.
gcide=$corpus/gcide.dict
copies() { # copies OUT BLOCK_BYTES COUNT: COUNT copies of the first BLOCK_BYTES of gcide
  head -c "$2" "$gcide" > "$out/block.tmp"
  : > "$1"; for ((i = 0; i < $3; ++i)); do cat "$out/block.tmp" >> "$1"; done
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
  for c in $modes; do taskset -c "$cpus2" "$bench" "$out/$f" -c$c -t2 -s$cap || true; done
done
fi

if want oversubscription; then
echo "== oversubscription: -t16 vs -t2 on two CPUs"
head -c 10000000 "$corpus/gcide.dict" > "$out/gcide-10"
for c in 1 0; do for t in 2 16; do taskset -c "$cpus2" "$bench" "$out/gcide-10" -c$c -t$t; done; done
fi
