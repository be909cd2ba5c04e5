#!/bin/sh
# Inverse BWT throughput in both store forms beside bzip2 -d on the same text.
# Usage: scripts/bench_invert_bwt.sh BENCH_BINARY [TEXT [BYTES]]
# TEXT defaults to gcide.dict in $SCRIMP_CORPUS (else ~/.cache/corpus); BYTES (default 20971520)
# limits how much of it is used, for both measurements.
set -eu
bench=$1
text=${2:-${SCRIMP_CORPUS:-$HOME/.cache/corpus}/gcide.dict}
bytes=${3:-20971520}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c "$bytes" "$text" > "$tmp/text"
size=$(wc -c < "$tmp/text")
bzip2 -9 -c "$tmp/text" > "$tmp/text.bz2"
start=$(date +%s.%N)
bzip2 -d -c "$tmp/text.bz2" > /dev/null
end=$(date +%s.%N)
echo "bzip2 -d: $size bytes in $(echo "$end - $start" | bc) s," \
  "$(echo "scale=2; $size / ($end - $start) / 1048576" | bc) MiB/s"
SCRIMP_BENCH_TEXT="$tmp/text" "$bench"
