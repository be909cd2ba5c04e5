#!/bin/sh
# Times the fast model coding a text into a file and back, beside bzip2 -9
# on the same text in the same run, and prints MB/s and the ratios.
#   scripts/bench_fast_model.sh BUILD_DIR [TEXT]
# BUILD_DIR holds bench/fast_model_tool (cmake --build BUILD_DIR --target
# fast_model_tool). TEXT defaults to the bible text of the shared corpus
# beside the repository (tests/data/corpus/large/bible.txt.xz, unpacked into
# a temporary folder); any file, .xz or plain, will do.
set -eu
build=${1:?usage: $0 BUILD_DIR [TEXT]}
text=${2:-$(cd "$(dirname "$0")/.." && pwd)/tests/data/corpus/large/bible.txt.xz}
tool=$build/bench/fast_model_tool
[ -x "$tool" ] || tool=$build/fast_model_tool
[ -x "$tool" ] || { echo "no fast_model_tool under $build" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
case $text in
  *.xz) xz -dc "$text" > "$tmp/in" ;;
  *) cp "$text" "$tmp/in" ;;
esac
bytes=$(wc -c < "$tmp/in")

# seconds of user + system time of one command
timed() {
  /usr/bin/time -f "%U %S" -o "$tmp/t" "$@"
  awk '{ printf "%.3f", $1 + $2 }' "$tmp/t"
}

fe=$(timed "$tool" e "$tmp/in" "$tmp/fm")
fd=$(timed "$tool" d "$tmp/fm" "$tmp/fm.out")
cmp -s "$tmp/in" "$tmp/fm.out" || { echo "fast model round trip differs" >&2; exit 1; }
be=$(timed sh -c "bzip2 -9 -c '$tmp/in' > '$tmp/bz'")
bd=$(timed sh -c "bzip2 -d -c '$tmp/bz' > '$tmp/bz.out'")
cmp -s "$tmp/in" "$tmp/bz.out" || { echo "bzip2 round trip differs" >&2; exit 1; }
fsize=$(wc -c < "$tmp/fm")
bsize=$(wc -c < "$tmp/bz")

awk -v n="$bytes" -v fe="$fe" -v fd="$fd" -v be="$be" -v bd="$bd" -v fs="$fsize" -v bs="$bsize" -v name="$(basename "$text")" 'BEGIN {
  mb = n / 1e6
  printf "input %s: %d bytes\n", name, n
  printf "%-12s %10s %10s %12s %12s\n", "", "size", "bits/byte", "encode MB/s", "decode MB/s"
  printf "%-12s %10d %10.3f %12.1f %12.1f\n", "fast model", fs, 8 * fs / n, mb / (fe > 0 ? fe : 1e-3), mb / (fd > 0 ? fd : 1e-3)
  printf "%-12s %10d %10.3f %12.1f %12.1f\n", "bzip2 -9", bs, 8 * bs / n, mb / (be > 0 ? be : 1e-3), mb / (bd > 0 ? bd : 1e-3)
  printf "fast model / bzip2: encode time %.2f, decode time %.2f, size %.3f\n", fe / be, fd / bd, fs / bs
}'
