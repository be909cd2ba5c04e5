// The context walks alone: every position's context string computed as the
// coding loop has it computed (batches of 15 positions, each from the rows
// entered before the previous batch, one select hint per step), over the
// plain and the compact store of a real text's BWT, with no model and no
// coder. For the compact store it also prints the bytes of the fine samples.
//
//   context_walk_bench [file [bytes [rounds [fine_budget...]]]]
//     defaults: the corpus cache's gcide.dict, 2000000 bytes, 3 rounds, the
//     index's default budget of fine samples; each fine_budget (bytes, or
//     "default") is one more compact run, so that budgets compare in one run
//
// The best time over the rounds is printed per run, with its ratio over the
// plain walks. The strings of every run are checked against the plain ones.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_transform.h"
#include "model/context_workers.h"
#include "store/occurrence_index.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

using namespace scrimp;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The walks of every position in the coding loop's order; returns the
// seconds and appends the strings' lengths and symbols to `strings`.
double walk_all(const std::vector<uint8_t>& last, bool compact, int64_t fine_budget,
                std::vector<uint8_t>& strings, uint64_t& fine_bytes) {
  uint32_t n = uint32_t(last.size());
  testing::IndexedBwt b;
  testing::build_index(b, last, compact, 0, fine_budget);
  fine_bytes = uint64_t(b.index.fine_entries) * 2;
  SelectHint hints[kContextLimit];
  SymbolSlot slot;
  strings.clear();
  strings.reserve(size_t(n) * 8);
  auto t0 = std::chrono::steady_clock::now();
  uint32_t entered = 0;
  for (uint32_t g = 0; uint64_t(g) * kRefillInterval < n; ++g) {
    uint32_t causal = g < 2 ? 0 : std::min<uint32_t>(kRefillInterval * (g - 1), n);
    for (; entered < causal; ++entered)
      occ_enter(b.index, entered, last[entered], compact ? b.bit_offsets[entered] : 0);
    uint32_t end = std::min<uint32_t>(kRefillInterval * (g + 1), n);
    for (uint32_t i = kRefillInterval * g; i < end; ++i) {
      compute_context(b.index, causal, i, slot, hints);
      strings.push_back(uint8_t(slot.length));
      strings.insert(strings.end(), slot.context, slot.context + slot.length);
    }
  }
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string default_path = testing::large_corpus_file("gcide.dict");
  const char* path = argc > 1 ? argv[1] : default_path.c_str();
  size_t bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2000000;
  int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  std::vector<int64_t> budgets;
  for (int a = 4; a < argc; ++a)
    budgets.push_back(std::string(argv[a]) == "default" ? -1 : int64_t(std::strtoll(argv[a], nullptr, 10)));
  if (budgets.empty()) budgets.push_back(-1);
  std::vector<uint8_t> text, last;
  if (!load_transform(path, bytes, text, last)) return 1;
  std::vector<uint8_t> plain_strings, strings;
  std::vector<double> best(budgets.size() + 1, 1e30);
  std::vector<uint64_t> fine(budgets.size() + 1, 0);
  for (int round = 0; round < rounds; ++round) {
    best[0] = std::min(best[0], walk_all(last, false, -1, plain_strings, fine[0]));
    for (size_t k = 0; k < budgets.size(); ++k) {
      best[k + 1] = std::min(best[k + 1], walk_all(last, true, budgets[k], strings, fine[k + 1]));
      if (strings != plain_strings) {
        std::fprintf(stderr, "the compact walks differ from the plain ones\n");
        return 1;
      }
    }
  }
  uint32_t n = uint32_t(last.size());
  std::printf("%s: %u bytes, best of %d\n", path, n, rounds);
  std::printf("  plain: %.3f s (%.1f ns a position)\n", best[0], best[0] * 1e9 / n);
  for (size_t k = 0; k < budgets.size(); ++k)
    std::printf("  compact, fine samples %llu bytes (%.4f n): %.3f s (%.1f ns a position), "
                "compact/plain %.3f\n",
                (unsigned long long)fine[k + 1], double(fine[k + 1]) / n, best[k + 1], best[k + 1] * 1e9 / n,
                best[k + 1] / best[0]);
  return 0;
}
