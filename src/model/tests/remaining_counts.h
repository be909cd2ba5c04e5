// For tests that drive the model by hand: the coding loop's view of the
// remaining counts (the tree, the re-seed countdown with its interval rule,
// and the early stop), a model that releases its tables, and file bytes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "model/split_model.h"
#include "model/symbol_model.h"
#include "testing/fixture.h"

namespace scrimp::testing {

struct Remaining {
  uint32_t counts[256];
  uint32_t count0[256], count1[256];
  uint32_t left = 0;
  int32_t countdown = 0;

  explicit Remaining(const std::vector<uint8_t>& symbols) {
    std::memset(counts, 0, sizeof counts);
    for (uint8_t c : symbols) counts[c]++;
    left = uint32_t(symbols.size());
  }
  void build_tree() {
    uint32_t total[512];
    for (uint32_t v = 0; v < 256; ++v) total[256 + v] = counts[v];
    for (uint32_t node = 255; node >= 1; --node) {
      count0[node] = total[2 * node];
      count1[node] = total[2 * node + 1];
      total[node] = total[2 * node] + total[2 * node + 1];
    }
  }
  // Step 1 of a position; false when coding stops.
  // With split, the model's input side runs under it.
  bool start(SymbolModel& m, SplitModel* split = nullptr) {
    if (--countdown > 0) return true;
    uint32_t h = left < 16384 ? left >> 2 : 4096;
    build_tree();
    if (reseed_split_model(m, split, counts, count0, count1) == 1) return false;
    countdown = int32_t(h + 1);
    return true;
  }
  // Whether the decision at node c0 is coded.
  bool coded(uint32_t c0) const { return count0[c0] && count1[c0]; }
  void end(uint8_t s) {
    if (--counts[s] == 0) countdown = 0;
    --left;
  }
};

struct ModelDeleter {
  void operator()(SymbolModel* m) const {
    release_model(*m);
    delete m;
  }
};
using ModelPtr = std::unique_ptr<SymbolModel, ModelDeleter>;

}  // namespace scrimp::testing
