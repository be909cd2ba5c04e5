#!/usr/bin/env bash
# Where the symbol model's time goes. Builds bench/model_bench from copies of
# this checkout's sources, each with one component of the per-bit or
# per-symbol work taken out, and times every build in turn on one pinned CPU
# (fastest of ROUNDS). A build without a component computes other
# probabilities, so only its time means anything: its difference to the full
# build is what the component costs, with everything that overlaps it on the
# processor. Compare within one run, and only components that cost more than
# the spread between runs (several per cent on a shared machine).
#
#   scripts/model_ablation.sh
# Environment: TEXT [gcide.dict of the corpus], BYTES [1000000], ROUNDS [5],
# CPUS [0,1] (the runs take its first CPU), JOBS parallel build jobs [2],
# OUT the builds [a temporary folder]
# Each variant names the lines it changes; when a line is no longer in the
# sources, the script stops, naming the variant to update.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
[ $# -eq 0 ] || usage
default_text gcide.dict
BYTES=${BYTES:-1000000}
ROUNDS=${ROUNDS:-5}
JOBS=${JOBS:-2}
make_scratch
head -c "$BYTES" "$TEXT" > "$work/in"
bytes=$(wc -c < "$work/in")

# name | file | a line that must be there | sed script
variants=(
  "full|||"
  "block inputs|src/model/begin_symbol.cpp|^  m.block_input_count = k;|s/^  m.block_input_count = k;/  m.block_input_count = 0;/"
  "state and entry write-back|src/model/predictor.cpp|^  for (uint32_t i = 0; i < uses; ++i) {|s/^  for (uint32_t i = 0; i < uses; ++i) {/  for (uint32_t i = 0; i < 0; ++i) {/; s/^  for (uint32_t i = 0; i < nb; ++i) {/  for (uint32_t i = 0; i < 0; ++i) {/"
  "map entry updates|src/model/predictor.cpp|^  k.history_update(m.use_entries, nb + uses, y);|s/^  k.history_update(m.use_entries, nb + uses, y);/  (void)k;/; s/^  mix_kernels().history_update(m.hashed_entries, uses, y);/  (void)0;/"
  "both mixers|src/model/predictor.cpp|^  mix_kernels().train2(|s/^  mix_kernels().dot2(/  if (0) mix_kernels().dot2(/; s/^  mix_kernels().train2(/  if (0) mix_kernels().train2(/"
  "refinement chain|src/model/predictor.cpp|^  // Refinement chain.|s/^  \/\/ Refinement chain./  if (true) { m.final_p = final_guard(p, run_count); return m.final_p; }/; s/^  adjuster_update(m.stage_uses\[[01]\], y, 4);//; s/^  refine[a-z0-9_]*(m.refine_points\[[0-2]\], y);//"
  "hashed contexts|src/model/begin_symbol.cpp|^  const bool cond\[kHashedContexts\] = {|s/^  const bool cond\[kHashedContexts\] = {.*};/  const bool cond[kHashedContexts] = {};/"
  "ranked lists|src/model/begin_symbol.cpp|{ lists_update(m.lists, uint8_t(s), run_count); }|s/{ lists_update(m.lists, uint8_t(s), run_count); }/{ (void)m; (void)s; (void)run_count; }/"
  "count trees|src/model/ranked_lists.cpp|nodes\[x\] += delta;|s/nodes\[x\] += delta;/(void)nodes;/; s/^  std::memcpy(nodes + 256, l.leaves, sizeof l.leaves);/  return;/"
)

names=()
for i in "${!variants[@]}"; do
  IFS='|' read -r name file pattern script <<< "${variants[$i]}"
  src=$work/src$i
  rm -rf "$src" && mkdir -p "$src"
  (cd "$repo" && cp -r CMakeLists.txt cmake src bench "$src"/)
  if [ -n "$file" ]; then
    grep -q -- "$pattern" "$src/$file" || die "$name: '$pattern' is no longer in $file; update this variant"
    sed -i "$script" "$src/$file"
    ! cmp -s "$repo/$file" "$src/$file" || die "$name: the sed script changed nothing in $file"
  fi
  cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DSCRIMP_TESTS=OFF > "$src/configure.log" 2>&1 || { cat "$src/configure.log" >&2; exit 1; }
  cmake --build "$src/build" -j"$JOBS" --target model_bench > "$src/build.log" 2>&1 ||
    { tail -n 20 "$src/build.log" >&2; die "$name: the build failed"; }
  names+=("$name")
done

: > "$work/times"
for ((r = 0; r < ROUNDS; ++r)); do
  for i in $(rotated "$r" "${!names[@]}"); do
    t=$(pin1 "$work/src$i/build/bench/model_bench" "$work/in" "$bytes" -n |
      sed -n 's/^model: [0-9.]* s, \([0-9.]*\) ns per bit.*/\1/p')
    [ -n "$t" ] || die "${names[$i]}: model_bench failed"
    echo "$i $t" >> "$work/times"
  done
done

echo "input $(basename "$TEXT"): $bytes bytes, fastest of $ROUNDS, ns per bit"
full=$(awk '$1 == 0 { print $2 }' "$work/times" | fastest)
printf '  %-36s %7.1f\n' "${names[0]}" "$full"
for i in "${!names[@]}"; do
  [ "$i" = 0 ] && continue
  best=$(awk -v i="$i" '$1 == i { print $2 }' "$work/times" | fastest)
  awk -v name="${names[$i]}" -v t="$best" -v full="$full" \
    'BEGIN { printf "  without %-28s %7.1f   costs %6.1f (%4.1f %%)\n", name, t, full - t, 100 * (full - t) / full }'
done
