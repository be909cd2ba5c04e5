#!/usr/bin/env bash
# Inverse BWT throughput in both store forms (bench/invert_bwt_bench, which
# needs Google Benchmark) beside bzip2 -d on the same text, on one pinned
# CPU.
#
#   scripts/bench_invert_bwt.sh BUILD_DIR
# Environment: TEXT [gcide.dict of the corpus], BYTES [20971520] of it for
# both measurements, CPUS [0,1] (the runs take its first CPU)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -eq 1 ] || usage
split_args "$@"
bench=$(program "${builds[0]}" invert_bwt_bench)
need bzip2
default_text gcide.dict
BYTES=${BYTES:-20971520}
make_scratch
head -c "$BYTES" "$TEXT" > "$work/text"
size=$(wc -c < "$work/text")
bzip2 -9 -c "$work/text" > "$work/text.bz2"
CPUS=$(first_cpu) timed "$work/time" bzip2 -d -c "$work/text.bz2"
echo "bzip2 -d: $size bytes in $(cut -d' ' -f1 "$work/time") s," \
  "$(awk -v n="$size" '{ printf "%.2f", n / $1 / 1048576 }' "$work/time") MiB/s"
SCRIMP_BENCH_TEXT="$work/text" pin1 "$bench"
