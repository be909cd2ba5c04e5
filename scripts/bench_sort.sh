#!/usr/bin/env bash
# Sort benchmark runs: memory on linux-6.1-core.tar, speed on gcide.dict beside
# bzip2 -9, the hard cases, and oversubscription on two CPUs.
#   scripts/bench_sort.sh BUILD_DIR CORPUS_DIR [OUT_DIR]
# BUILD_DIR holds bench/sort_bench; CORPUS_DIR comes from
# /work/shared/bench/get-corpus. Each sort_bench line is key=value pairs.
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

echo "== hard cases (capped at $cap s), beside a real text of the same size"
head -c 1000000 /dev/zero | tr '\0' 'a' > "$out/one-byte-1M"
head -c 1000000 "$corpus/bible.txt" > "$out/bible-1M"
head -c 2000000 "$corpus/bible.txt" > "$out/zr-a"; tail -c +2000001 "$corpus/bible.txt" | head -c 2000000 > "$out/zr-b"
cat "$out/zr-a" <(head -c 1000000 /dev/zero) "$out/zr-b" > "$out/bible-4M-zero-run"
for f in bible-1M one-byte-1M bible-4M-zero-run; do
  for c in 1 0; do "$bench" "$out/$f" -c$c -s$cap || true; done
done
"$bench" "$corpus/bible.txt" -c1; "$bench" "$corpus/bible.txt" -c0

echo "== oversubscription: -t16 vs -t2 on two CPUs"
for c in 1 0; do for t in 2 16; do taskset -c 0,1 "$bench" "$out/gcide-10" -c$c -t$t; done; done
