#!/bin/bash
# Where the symbol model's time goes. Builds bench/model_bench from copies of
# the sources, each with one component of the per-bit or per-symbol work taken
# out, and times every build in turn on one pinned CPU (fastest of RUNS).
# A build without a component computes other probabilities, so only its time
# means anything: its difference to the full build is what the component costs,
# with everything that overlaps it on the processor. Compare within one run,
# and only components that cost more than the spread between runs (several per
# cent on a shared machine).
#   scripts/model_ablation.sh [TEXT [BYTES [RUNS [CPU [JOBS]]]]]
# TEXT defaults to gcide.dict in $SCRIMP_CORPUS (else ~/.cache/corpus), BYTES to 1000000, RUNS to
# 5, CPU to 14, JOBS (parallel build jobs) to 4.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
text=${1:-${SCRIMP_CORPUS:-$HOME/.cache/corpus}/gcide.dict}
bytes=${2:-1000000}
runs=${3:-5}
cpu=${4:-14}
jobs=${5:-4}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c "$bytes" "$text" > "$tmp/in"
bytes=$(wc -c < "$tmp/in")

# name | file | pattern that must be present | sed script
variants=(
  "full|||"
  "block inputs|src/model/predictor.cpp|for (const BlockInput\* end = bi + m.block_input_count; bi < end; ++bi)|s/for (const BlockInput\* end = bi + m.block_input_count; bi < end; ++bi)/for (const BlockInput* end = bi; bi < end; ++bi)/"
  "state and entry write-back|src/model/predictor.cpp|^  for (uint32_t i = 0; i < uses; ++i) {|s/^  for (uint32_t i = 0; i < uses; ++i) {/  for (uint32_t i = 0; i < 0; ++i) {/"
  "map entry updates|src/model/predictor.cpp|^  k.history_update(m.use_entries, uses, y);|s/^  k.history_update(m.use_entries, uses, y);/  (void)0;/"
  "both mixers|src/model/predictor.cpp|^  mix_kernels().train2(|s/^  mix_kernels().dot2(/  if (0) mix_kernels().dot2(/; s/^  mix_kernels().train2(/  if (0) mix_kernels().train2(/"
  "refinement chain|src/model/predictor.cpp|^  // Refinement chain.|s/^  \/\/ Refinement chain./  if (true) { m.final_p = final_guard(p, run_count); return m.final_p; }/; s/^  adjuster_update(m.stage_uses\[[01]\], y, 4);//; s/^  refine[a-z0-9_]*(m.refine_points\[[0-2]\], y);//"
  "hashed contexts|src/model/begin_symbol.cpp|^  const bool cond\[kHashedContexts\] = {|s/^  const bool cond\[kHashedContexts\] = {.*};/  const bool cond[kHashedContexts] = {};/"
  "ranked lists|src/model/begin_symbol.cpp|^  lists_update(m.lists, uint8_t(s), m.run_count);|s/^  lists_update(m.lists, uint8_t(s), m.run_count);/  (void)0;/"
  "count trees|src/model/ranked_lists.cpp|nodes\[x\] += delta;|s/nodes\[x\] += delta;/(void)nodes;/; s/^  std::memcpy(nodes + 256, l.leaves, sizeof l.leaves);/  return;/"
)

i=0
for v in "${variants[@]}"; do
  IFS='|' read -r name file pattern script <<< "$v"
  src=$tmp/src$i
  mkdir -p "$src"
  (cd "$root" && cp -r CMakeLists.txt cmake src bench "$src"/)
  if [ -n "$file" ]; then
    grep -q -- "$pattern" "$src/$file" || { echo "$name: '$pattern' not found in $file; update this script" >&2; exit 1; }
    sed -i "$script" "$src/$file"
  fi
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSCRIMP_TESTS=OFF > "$src/configure.log" 2>&1 || { cat "$src/configure.log" >&2; exit 1; }
  cmake --build "$src/build" -j"$jobs" --target model_bench > "$src/build.log" 2>&1 || { tail -20 "$src/build.log" >&2; exit 1; }
  echo "$name" > "$tmp/name$i"
  i=$((i + 1))
done
count=$i

: > "$tmp/times"
for r in $(seq "$runs"); do
  # each round starts one build later, so that no build always runs first
  for k in $(seq 0 $((count - 1))); do
    i=$(( (k + r) % count ))
    t=$(taskset -c "$cpu" "$tmp/src$i/build/bench/model_bench" "$tmp/in" "$bytes" -n |
        sed -n 's/^model: [0-9.]* s, \([0-9.]*\) ns per bit.*/\1/p')
    [ -n "$t" ] || { echo "$(cat "$tmp/name$i"): model_bench failed" >&2; exit 1; }
    echo "$i $t" >> "$tmp/times"
  done
done

echo "input $(basename "$text"): $bytes bytes, fastest of $runs, ns per bit"
for i in $(seq 0 $((count - 1))); do
  best=$(awk -v i="$i" '$1 == i { if (b == "" || $2 < b) b = $2 } END { print b }' "$tmp/times")
  echo "$i|$(cat "$tmp/name$i")|$best"
done | awk -F'|' '
  NR == 1 { full = $3; printf "  %-36s %7.1f\n", $2, $3; next }
  { printf "  without %-28s %7.1f   costs %6.1f (%4.1f %%)\n", $2, $3, full - $3, 100 * (full - $3) / full }'
