// The symbol model against the reference traces: every position's context
// string and symbol drive the model, with the re-seeds where the coding loop
// makes them, and every bit's probability and coded flag must agree.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/symbol_model.h"

namespace scrimp {
namespace {

struct TraceLine {
  uint32_t position;
  uint8_t symbol;
  std::vector<uint8_t> context;
  uint32_t p[8];
  uint32_t coded;
};

std::vector<TraceLine> read_trace(const std::string& path, size_t limit) {
  std::vector<TraceLine> lines;
  std::string cmd = "xz -dc '" + path + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return lines;
  char buf[512];
  while (lines.size() < limit && fgets(buf, sizeof buf, f)) {
    TraceLine t;
    unsigned sym, coded;
    char ctx[64];
    if (sscanf(buf, "%u %x %63s %u %u %u %u %u %u %u %u %x", &t.position, &sym, ctx, &t.p[0], &t.p[1],
               &t.p[2], &t.p[3], &t.p[4], &t.p[5], &t.p[6], &t.p[7], &coded) != 12)
      break;
    t.symbol = uint8_t(sym);
    t.coded = coded;
    for (size_t i = 0; ctx[i] && ctx[i + 1]; i += 2) {
      unsigned v;
      sscanf(ctx + i, "%2x", &v);
      t.context.push_back(uint8_t(v));
    }
    lines.push_back(t);
  }
  pclose(f);
  return lines;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::vector<uint8_t> data;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return data;
  int c;
  while ((c = getc(f)) != EOF) data.push_back(uint8_t(c));
  fclose(f);
  return data;
}

// The coding loop's view of the remaining counts: the tree, the re-seed
// countdown with its interval rule, and the early stop.
struct Remaining {
  uint32_t counts[256];
  uint32_t count0[256], count1[256];
  uint32_t left;
  int32_t countdown = 0;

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
  bool start(SymbolModel& m) {
    if (--countdown > 0) return true;
    uint32_t h = left < 16384 ? left >> 2 : 4096;
    build_tree();
    if (reseed_model(m, counts, count0, count1) == 1) return false;
    countdown = int32_t(h + 1);
    return true;
  }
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

ModelPtr new_model() {
  ModelPtr m(new SymbolModel{});
  prepare_model(*m);
  return m;
}

void check_trace(const char* name, const char* input, size_t limit) {
  std::string shared = SCRIMP_SHARED_DIR;
  std::vector<TraceLine> trace = read_trace(shared + "/golden/traces/" + name + ".trace.xz", limit);
  std::vector<uint8_t> data = read_file(shared + "/" + input);
  ASSERT_FALSE(trace.empty()) << name;
  ASSERT_FALSE(data.empty()) << input;
  Remaining rem;
  std::memset(rem.counts, 0, sizeof rem.counts);
  for (uint8_t c : data) rem.counts[c]++;
  rem.left = uint32_t(data.size());
  ModelPtr model = new_model();
  SymbolModel& m = *model;
  init_symbol_model(m, rem.counts);
  size_t checked = 0;
  for (const TraceLine& t : trace) {
    ASSERT_EQ(t.position, checked) << name;
    ASSERT_TRUE(rem.start(m)) << name << ": coding stopped early at " << t.position;
    begin_symbol(m, t.context.data(), uint32_t(t.context.size()));
    uint32_t c0 = 1, coded = 0;
    uint32_t got[8];
    for (int k = 0; k < 8; ++k) {
      int bit = (t.symbol >> (7 - k)) & 1;
      got[k] = predict(m);
      if (rem.count0[c0] && rem.count1[c0]) coded |= 1u << k;
      update(m, bit);
      c0 = 2 * c0 + bit;
    }
    bool same = coded == t.coded;
    for (int k = 0; k < 8; ++k) same &= got[k] == t.p[k];
    if (!same) {
      std::ostringstream g, w;
      for (int k = 0; k < 8; ++k) g << " " << got[k], w << " " << t.p[k];
      FAIL() << name << " position " << t.position << " symbol " << int(t.symbol) << "\n  want" << w.str()
             << " coded " << std::hex << t.coded << "\n  got " << g.str() << " coded " << coded;
    }
    rem.end(t.symbol);
    ++checked;
  }
  // Where the trace ends early, the loop stops there: one value remains.
  if (checked < limit && checked < data.size()) {
    EXPECT_FALSE(rem.start(m)) << name;
  }
}

TEST(SymbolModelTrace, Xargs) { check_trace("xargs.1", "corpus/canterbury/xargs.1", SIZE_MAX); }
TEST(SymbolModelTrace, Lcg300) { check_trace("lcg-300", "golden/inputs/lcg-300", SIZE_MAX); }
TEST(SymbolModelTrace, AliceFirst30000) { check_trace("alice29.txt", "corpus/canterbury/alice29.txt", 30000); }

}  // namespace
}  // namespace scrimp
