#!/usr/bin/env bash
# Sort benchmark runs: memory on linux-6.1-core.tar, speed on gcide.dict beside
# bzip2 -9, the hard cases, and oversubscription on two CPUs.
#   scripts/bench_sort.sh BUILD_DIR CORPUS_DIR [OUT_DIR]
# BUILD_DIR holds bench/sort_bench; CORPUS_DIR comes from
# ../shared/bench/get-corpus (by default ~/.cache/corpus). Each sort_bench line is key=value pairs.
set -euo pipefail
build=${1:?build dir}; corpus=${2:?corpus dir}; out=${3:-/tmp/scrimp-sort-bench}
bench="$build/bench/sort_bench"
mkdir -p "$out"
cpus=$(nproc)
cap=600  # seconds per hard-case run

echo "== memory: first 100 MB of linux-6.1-core.tar"
for c in 1 0; do "$bench" "$corpus/linux-6.1-core.tar" -c$c -m100000000; done

echo "== speed: gcide.dict prefixes, 1 thread and $cpus threads, beside bzip2 -9"
for mb in 10 20 40; do
  head -c $((mb * 1000000)) "$corpus/gcide.dict" > "$out/gcide-$mb"
  for c in 1 0; do for t in 1 "$cpus"; do "$bench" "$out/gcide-$mb" -c$c -t$t; done; done
  s=$(date +%s.%N); bzip2 -9 -c "$out/gcide-$mb" > /dev/null; e=$(date +%s.%N)
  echo "bzip2 -9 file=gcide-$mb seconds=$(echo "$e - $s" | bc) MBps=$(echo "$mb / ($e - $s)" | bc -l)"
done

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
  for c in 1 0; do taskset -c 0,1 "$bench" "$out/$f" -c$c -t2 -s$cap || true; done
done
for c in 1 0; do taskset -c 0,1 "$bench" "$corpus/bible.txt" -c$c -t2; done  # the real text beside them

echo "== oversubscription: -t16 vs -t2 on two CPUs"
for c in 1 0; do for t in 2 16; do taskset -c 0,1 "$bench" "$out/gcide-10" -c$c -t$t; done; done
