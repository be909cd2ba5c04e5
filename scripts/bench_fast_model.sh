#!/usr/bin/env bash
# Times the fast model (bench/fast_model_tool) coding a text into a file and
# back, beside bzip2 -9 on the same text in the same run, on one pinned CPU,
# and prints sizes, MB/s and the ratios.
#
#   scripts/bench_fast_model.sh BUILD_DIR
# Environment: TEXT [tests/data/corpus/large/bible.txt.xz; any file, .xz or
# plain], CPUS [0,1] (the runs take its first CPU)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -eq 1 ] || usage
split_args "$@"
tool=$(program "${builds[0]}" fast_model_tool)
need bzip2 xz
TEXT=${TEXT:-$repo/tests/data/corpus/large/bible.txt.xz}
make_scratch
case $TEXT in
  *.xz) xz -dc "$TEXT" > "$work/in" ;;
  *) cp "$TEXT" "$work/in" ;;
esac
bytes=$(wc -c < "$work/in")

# seconds of user + system time of one command, on the first CPU
cpu_seconds() {
  /usr/bin/time -f "%U %S" -o "$work/t" taskset -c "$(first_cpu)" "$@"
  awk '{ printf "%.3f", $1 + $2 }' "$work/t"
}

fe=$(cpu_seconds "$tool" e "$work/in" "$work/fm")
fd=$(cpu_seconds "$tool" d "$work/fm" "$work/fm.out")
cmp -s "$work/in" "$work/fm.out" || die "the fast model's round trip differs"
be=$(cpu_seconds sh -c "bzip2 -9 -c '$work/in' > '$work/bz'")
bd=$(cpu_seconds sh -c "bzip2 -d -c '$work/bz' > '$work/bz.out'")
cmp -s "$work/in" "$work/bz.out" || die "bzip2's round trip differs"
fsize=$(wc -c < "$work/fm")
bsize=$(wc -c < "$work/bz")

awk -v n="$bytes" -v fe="$fe" -v fd="$fd" -v be="$be" -v bd="$bd" -v fs="$fsize" -v bs="$bsize" \
  -v name="$(basename "$TEXT")" 'BEGIN {
  mb = n / 1e6
  printf "input %s: %d bytes\n", name, n
  printf "%-12s %10s %10s %12s %12s\n", "", "size", "bits/byte", "encode MB/s", "decode MB/s"
  printf "%-12s %10d %10.3f %12.1f %12.1f\n", "fast model", fs, 8 * fs / n, mb / (fe > 0 ? fe : 1e-3), mb / (fd > 0 ? fd : 1e-3)
  printf "%-12s %10d %10.3f %12.1f %12.1f\n", "bzip2 -9", bs, 8 * bs / n, mb / (be > 0 ? be : 1e-3), mb / (bd > 0 ? bd : 1e-3)
  printf "fast model / bzip2: encode time %.2f, decode time %.2f, size %.3f\n", fe / be, fd / bd, fs / bs
}'
