#!/usr/bin/env bash
# What the progress line costs: times `scrimp e` on one file with standard
# error going to a file (no line) and under a pseudo-terminal (script(1),
# the line drawn), alternating RUNS times on the given CPUs, and checks that
# both outputs are the same bytes. Extra binaries (e.g. a build without the
# progress counters) are timed in the same rotation, standard error to a file.
#   scripts/bench_progress.sh FILE [RUNS [CPUS [SCRIMP [OTHER_SCRIMP...]]]]
# Defaults: RUNS 3, CPUS 0,1, SCRIMP build/release/src/driver/scrimp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
file=${1:?usage: $0 FILE [RUNS [CPUS [SCRIMP [OTHER_SCRIMP...]]]]}
runs=${2:-3}
cpus=${3:-0,1}
scrimp=${4:-$root/build/release/src/driver/scrimp}
shift $(( $# < 4 ? $# : 4 ))
others=("$@")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

seconds() { # seconds COMMAND...: wall time of one run
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
declare -A best
note() { # note NAME SECONDS: keeps the fastest
  if [ -z "${best[$1]:-}" ] || [ "$(echo "$2 < ${best[$1]}" | bc)" = 1 ]; then best[$1]=$2; fi
}
for r in $(seq "$runs"); do
  note "no line" "$(seconds sh -c "taskset -c $cpus $scrimp -t2 e '$file' '$out/plain.sc' 2>'$out/err'")"
  note "line" "$(seconds script -qc "taskset -c $cpus $scrimp -t2 e '$file' '$out/tty.sc'" /dev/null)"
  for i in "${!others[@]}"; do
    note "other $i" "$(seconds sh -c "taskset -c $cpus ${others[$i]} -t2 e '$file' '$out/other$i.sc' 2>/dev/null")"
  done
done
cmp "$out/plain.sc" "$out/tty.sc" && echo "outputs identical with and without the line"
for i in "${!others[@]}"; do cmp "$out/plain.sc" "$out/other$i.sc" && echo "other $i: identical output"; done
base=${best["no line"]}
printf '%-10s %8s %8s\n' run seconds ratio
for k in "no line" "line" $(for i in "${!others[@]}"; do echo "other_$i"; done); do
  key=${k/_/ }
  printf '%-10s %8.2f %8.3f\n' "$key" "${best[$key]}" "$(echo "${best[$key]} / $base" | bc -l)"
done
