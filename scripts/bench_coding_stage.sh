#!/usr/bin/env bash
# The coding stage alone (bench/coding_stage_bench: from the end of the sort
# to the flush, and the decoding back) for one build or several, at one
# thread count, pinned. Two ways to share a machine whose speed drifts:
#   turns  (the default) each round runs every build once, in the order given,
#          on CPUS, so that a drift touches them alike; prints per build the
#          median and the fastest of the rounds, and its median over the
#          first build's.
#   pairs  exactly two builds, run at the same time, each on one half of
#          CPUS, the halves swapped every round; the per-round ratio B / A is
#          what is compared (a drift touches both runs of a round alike).
#          Plain storage; prints each round's times and ratios, then their
#          medians.
#
#   scripts/bench_coding_stage.sh BUILD_DIR [BUILD_DIR...]
# Environment (defaults in brackets):
#   MODE     turns or pairs [turns]
#   TEXT     [gcide.dict of the corpus]; BYTES of it [2000000]
#   THREADS  -t of the runs [2]
#   CPUS     taskset CPU list [0,1 for turns; 0-3 for pairs, give each half
#            THREADS CPUs]
#   ROUNDS   [5]
#   FORM     plain or compact storage, in turns [plain]
# With the model in stages (two threads or more), the waits of the stages
# after the input side are printed too, in order: a stage that hardly waits
# is what bounds the coding stage.
set -euo pipefail
MODE=${MODE:-turns}
[ "$MODE" = pairs ] && CPUS=${CPUS:-0-3}
source "$(dirname "$0")/lib.sh"
[ $# -ge 1 ] || usage
split_args "$@"
[ ${#files[@]} -eq 0 ] || usage
benches=()
for b in "${builds[@]}"; do benches+=("$(program "$b" coding_stage_bench)"); done
default_text gcide.dict
BYTES=${BYTES:-2000000}
THREADS=${THREADS:-2}
ROUNDS=${ROUNDS:-5}
FORM=${FORM:-plain}
make_scratch

# (older builds print "encode: plain E s, compact ...")
encode_time() { sed -n -e 's/.*encode \([0-9.]*\) s,.*/\1/p' -e "s/.*encode: $FORM \([0-9.]*\) s.*/\1/p" "$1"; }
decode_time() { sed -n -e 's/.*decode \([0-9.]*\) s$/\1/p' -e "s/.*decode: $FORM \([0-9.]*\) s.*/\1/p" "$1"; }

if [ "$MODE" = pairs ]; then
  [ ${#builds[@]} -eq 2 ] || die "MODE=pairs compares exactly two builds"
  FORM=plain
  lists=$(tr ',' '\n' <<< "$CPUS" | awk -F- '{ for (c = $1; c <= (NF == 2 ? $2 : $1); ++c) print c }')
  half=$(($(wc -l <<< "$lists") / 2))
  [ "$half" -ge 1 ] || die "MODE=pairs needs at least two CPUs in CPUS"
  first=$(head -n "$half" <<< "$lists" | paste -sd,) second=$(sed -n "$((half + 1)),$((2 * half))p" <<< "$lists" | paste -sd,)
  : > "$work/rows"
  for r in $(seq "$ROUNDS"); do
    if [ $((r % 2)) = 1 ]; then ca=$first cb=$second; else ca=$second cb=$first; fi
    taskset -c "$ca" "${benches[0]}" "$TEXT" "$BYTES" "$THREADS" 1 plain > "$work/a" &
    taskset -c "$cb" "${benches[1]}" "$TEXT" "$BYTES" "$THREADS" 1 plain > "$work/b" &
    wait
    ea=$(encode_time "$work/a") eb=$(encode_time "$work/b") da=$(decode_time "$work/a") db=$(decode_time "$work/b")
    echo "$ea $eb $da $db" | tee -a "$work/rows" | awk -v r="$r" -v ca="$ca" -v cb="$cb" '{
      printf "round %d (A on %s, B on %s): encode %.2f / %.2f s = %.3f, decode %.2f / %.2f s = %.3f\n",
             r, ca, cb, $2, $1, $2 / $1, $4, $3, $4 / $3 }'
  done
  printf '%s bytes, -t%s, plain, %s rounds: B / A median: encode %.3f, decode %.3f\n' "$BYTES" "$THREADS" \
    "$ROUNDS" "$(awk '{ print $2 / $1 }' "$work/rows" | median)" "$(awk '{ print $4 / $3 }' "$work/rows" | median)"
  echo "  A = ${builds[0]}"
  echo "  B = ${builds[1]}"
  exit 0
fi

: > "$work/runs"
for r in $(seq "$ROUNDS"); do
  for i in "${!builds[@]}"; do
    pin "${benches[$i]}" "$TEXT" "$BYTES" "$THREADS" 1 "$FORM" > "$work/out"
    e=$(encode_time "$work/out") d=$(decode_time "$work/out")
    w=$(sed -n -e '/input side/d' -e 's/.*encode, .* waited .* \([0-9.]*\) s$/\1/p' "$work/out" | paste -sd/)
    echo "$i $e $d" >> "$work/runs"
    echo "round $r: ${builds[$i]}: encode $e s, decode $d s, stages after the input side waited ${w:--} s"
  done
done

column() { awk -v i="$1" -v k="$2" '$1 == i { print $k }' "$work/runs"; }
echo "$(basename "$TEXT"), $BYTES bytes, -t$THREADS, $FORM, CPUs $CPUS, $ROUNDS rounds (median, fastest)"
e0=$(column 0 2 | median) d0=$(column 0 3 | median)
for i in "${!builds[@]}"; do
  me=$(column "$i" 2 | median) md=$(column "$i" 3 | median)
  awk -v name="${builds[$i]}" -v me="$me" -v md="$md" -v fe="$(column "$i" 2 | fastest)" \
    -v fd="$(column "$i" 3 | fastest)" -v e0="$e0" -v d0="$d0" 'BEGIN {
    printf "  %s: encode %.2f s (%.2f), decode %.2f s (%.2f); median over the first build: encode %.3f, decode %.3f\n",
           name, me, fe, md, fd, me / e0, md / d0 }'
done
