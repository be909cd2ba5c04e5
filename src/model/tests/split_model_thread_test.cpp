// The model split over its stages' threads against begin_symbol, predict
// and update done in turn: over the same symbols, contexts and re-seeds,
// every bit's probability must be the same in every arrangement of stages,
// for texts from a few bytes to a megabyte, through re-seeds, the early
// stop and long runs. Runs under
// ThreadSanitizer too, where the megabyte is cut to 64 KB (the model runs
// some twenty times slower there, and the races it looks for show on any
// length that fills the ring many times over).
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/coding_loop.h"
#include "model/split_model.h"
#include "model/symbol_model.h"
#include "remaining_counts.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

std::vector<uint8_t> read_corpus(const char* name) {
  std::vector<uint8_t> data = testing::fixture_bytes(std::string("corpus/canterbury/") + name);
  EXPECT_FALSE(data.empty()) << name;
  return data;
}

using testing::ModelPtr;

// Every bit's probability over the symbols, each with the context of the
// bytes after it (lengths 1..20 in turn, so that every length and slot
// layout occurs), until the remaining counts stop the coding.
// How the model runs: predict and update in turn (stages 1), or split into
// stages with the ranked lists on the input side or after it. Compression
// runs `-t` threads as model_stages(t, processors) stages, the lists away.
struct Arrangement {
  const char* what;
  uint32_t stages;
  bool lists_away;
};
constexpr Arrangement kInTurn{"in turn", 1, false};
const Arrangement kSplits[] = {
    {"two stages, lists on the input side", 2, false},
    {"two stages (-t2, -t3)", 2, true},
    {"three stages", 3, true},
    {"four stages (-t4 and more)", 4, true},
};

std::vector<uint32_t> run_model(const std::vector<uint8_t>& symbols, const Arrangement& run) {
  const bool split = run.stages > 1;
  testing::Remaining rem(symbols);
  ModelPtr model(new SymbolModel{});
  prepare_model(*model);
  SymbolModel& m = *model;
  init_symbol_model(m, rem.counts);
  std::vector<uint32_t> p(symbols.size() * 8);
  std::unique_ptr<SplitModel> mixing;
  if (split) {
    mixing.reset(new SplitModel);
    split_start(*mixing, m, nullptr, p.data(), run.lists_away, run.stages);
  }
  const size_t n = symbols.size();
  size_t i = 0;
  for (; i < n; ++i) {
    if (!rem.start(m, mixing.get())) break;
    uint8_t a[kMaxContext];
    uint32_t length = 1 + uint32_t(i * 7 % kMaxContext);
    for (uint32_t j = 0; j < length; ++j) a[j] = symbols[(i + 1 + j) % n];
    if (split)
      split_begin_symbol(*mixing, m, a, length);
    else
      begin_symbol(m, a, length);
    uint32_t c0 = 1;
    for (int k = 7; k >= 0; --k) {
      int bit = (symbols[i] >> k) & 1;
      if (split) {
        split_bit(*mixing, m, bit, rem.coded(c0));
      } else {
        p[i * 8 + 7 - k] = predict(m);
        update(m, bit);
      }
      c0 = 2 * c0 + bit;
    }
    rem.end(symbols[i]);
  }
  if (split) split_finish(*mixing);
  p.resize(i * 8);
  return p;
}

TEST(SplitModel, SameProbabilitiesAsPredictAndUpdateInTurn) {
  std::vector<uint8_t> big;
  for (const char* name : {"alice29.txt", "lcet10.txt", "plrabn12.txt"}) {
    std::vector<uint8_t> t = read_corpus(name);
    big.insert(big.end(), t.begin(), t.end());
  }
  ASSERT_GE(big.size(), size_t(1) << 20);
  big.resize(kUnderThreadSanitizer ? size_t(64) << 10 : size_t(1) << 20);
  std::vector<uint8_t> fields = read_corpus("fields.c");
  // Ends with a long run of one value: the early stop, after run counts
  // past 4096 (the final guard).
  std::vector<uint8_t> run_end(fields.begin(), fields.begin() + 3000);
  run_end.insert(run_end.end(), 6000, 'x');
  // Two values, the rarer running out midway: re-seeds and a stop.
  std::vector<uint8_t> two;
  for (int i = 0; i < 2000; ++i) two.push_back(i % 3 == 0 && i < 900 ? 'a' : 'b');

  struct Case {
    const char* what;
    std::vector<uint8_t> symbols;
  };
  const Case cases[] = {
      {"one symbol", {'q'}}, {"a few symbols", {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'}},
      {"fields.c", fields},  {"a text ending in a long run", run_end},
      {"two values", two},   {"1 MiB of text (64 KB under ThreadSanitizer)", big},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> in_turn = run_model(c.symbols, kInTurn);
    // The megabyte through the deepest arrangement only.
    const bool big_text = &c == &cases[std::size(cases) - 1];
    for (const Arrangement& run : kSplits) {
      if (big_text && &run != &kSplits[std::size(kSplits) - 1]) continue;
      std::vector<uint32_t> split = run_model(c.symbols, run);
      ASSERT_EQ(split.size(), in_turn.size()) << c.what << ", " << run.what;
      size_t first = 0;
      while (first < split.size() && split[first] == in_turn[first]) ++first;
      EXPECT_EQ(first, split.size()) << c.what << ", " << run.what << ": first differing bit " << first;
    }
  }
}

// The arrangement compression runs for -t and the processors it may use:
// four stages once both allow four, else two from two, else none.
TEST(SplitModel, StagesFollowThreadsAndProcessors) {
  struct Case {
    uint32_t threads, processors, stages;
  };
  const Case cases[] = {{1, 8, 1},  {2, 8, 2}, {3, 8, 2}, {4, 8, 4},  {8, 8, 4},
                        {16, 8, 4}, {8, 1, 1}, {8, 3, 2}, {16, 4, 4}, {0, 8, 1}};
  for (const Case& c : cases)
    EXPECT_EQ(model_stages(c.threads, c.processors), c.stages) << "-t" << c.threads << " on " << c.processors;
}

}  // namespace
}  // namespace scrimp
