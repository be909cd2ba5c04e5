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

#include "model/split_model.h"
#include "model/symbol_model.h"
#include "remaining_counts.h"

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
  testing::file_bytes(path);  // fails the test, naming the file, when it is missing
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

using testing::ModelPtr;

ModelPtr new_model() {
  ModelPtr m(new SymbolModel{});
  prepare_model(*m);
  return m;
}

// The model over the trace's positions, with predict and update in turn or
// split into stages on threads of their own (split_model.h), the ranked
// lists after the input side with lists_away: every bit's probability and
// coded flag must be the trace's.
void check_trace(const char* name, const char* input, size_t limit, bool split, bool lists_away = false,
                 uint32_t stages = 2) {
  std::vector<TraceLine> trace = read_trace(
      testing::fixture_path(std::string("golden/traces/") + name + ".trace.xz"), limit);
  std::vector<uint8_t> data = testing::fixture_bytes(input);
  ASSERT_FALSE(trace.empty()) << name;
  ASSERT_FALSE(data.empty()) << input;
  testing::Remaining rem(data);
  ModelPtr model = new_model();
  SymbolModel& m = *model;
  init_symbol_model(m, rem.counts);
  std::vector<uint32_t> got(trace.size() * 8), coded(trace.size());
  std::unique_ptr<SplitModel> mixing;
  if (split) {
    mixing.reset(new SplitModel);
    split_start(*mixing, m, nullptr, got.data(), lists_away, stages);
  }
  size_t checked = 0;
  bool stopped = false;  // (the mixing thread is joined before any check fails)
  for (const TraceLine& t : trace) {
    if (t.position != checked || !rem.start(m, mixing.get())) {
      stopped = true;
      break;
    }
    if (split)
      split_begin_symbol(*mixing, m, t.context.data(), uint32_t(t.context.size()));
    else
      begin_symbol(m, t.context.data(), uint32_t(t.context.size()));
    uint32_t c0 = 1;
    for (int k = 0; k < 8; ++k) {
      int bit = (t.symbol >> (7 - k)) & 1;
      bool is_coded = rem.coded(c0);
      if (is_coded) coded[checked] |= 1u << k;
      if (split) {
        split_bit(*mixing, m, bit, is_coded);
      } else {
        got[checked * 8 + k] = predict(m);
        update(m, bit);
      }
      c0 = 2 * c0 + bit;
    }
    rem.end(t.symbol);
    ++checked;
  }
  if (split) split_finish(*mixing);
  ASSERT_FALSE(stopped) << name << ": out of order, or coding stopped early, at line " << checked;
  for (size_t i = 0; i < trace.size(); ++i) {
    const TraceLine& t = trace[i];
    bool same = coded[i] == t.coded;
    for (int k = 0; k < 8; ++k) same &= got[i * 8 + k] == t.p[k];
    if (!same) {
      std::ostringstream g, w;
      for (int k = 0; k < 8; ++k) g << " " << got[i * 8 + k], w << " " << t.p[k];
      FAIL() << name << " position " << t.position << " symbol " << int(t.symbol) << "\n  want" << w.str()
             << " coded " << std::hex << t.coded << "\n  got " << g.str() << " coded " << coded[i];
    }
  }
  // Where the trace ends early, the loop stops there: one value remains.
  if (checked < limit && checked < data.size()) {
    EXPECT_FALSE(rem.start(m)) << name;
  }
}

struct TraceCase {
  const char* name;
  const char* input;
  size_t limit;
};
const TraceCase kTraces[] = {
    {"xargs.1", "corpus/canterbury/xargs.1", SIZE_MAX},
    {"lcg-300", "golden/inputs/lcg-300", SIZE_MAX},
    {"alice29.txt", "corpus/canterbury/alice29.txt", 30000},
};

TEST(SymbolModelTrace, PredictAndUpdateInTurn) {
  for (const TraceCase& c : kTraces) check_trace(c.name, c.input, c.limit, false);
}

TEST(SymbolModelTrace, MixingSideOnItsOwnThread) {
  for (const TraceCase& c : kTraces) check_trace(c.name, c.input, c.limit, true);
}

TEST(SymbolModelTrace, MixingSideAndRankedListsOnTheirOwnThread) {
  for (const TraceCase& c : kTraces) check_trace(c.name, c.input, c.limit, true, true);
}

TEST(SymbolModelTrace, EveryStageOnItsOwnThread) {
  for (const TraceCase& c : kTraces) check_trace(c.name, c.input, c.limit, true, true, kMaxModelStages);
}

}  // namespace
}  // namespace scrimp
