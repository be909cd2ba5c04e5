// Behaviours of the symbol model's per-symbol update and bit predictor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "entropy/range_coder.h"
#include "model/coding_loop.h"
#include "model/symbol_model.h"
#include "remaining_counts.h"

namespace scrimp {
namespace {

// The first `bytes` bytes of a corpus file (all of it when shorter).
std::vector<uint8_t> corpus_prefix(const char* name, size_t bytes) {
  std::vector<uint8_t> text = testing::fixture_bytes(std::string("corpus/canterbury/") + name);
  if (text.size() > bytes) text.resize(bytes);
  return text;
}

using testing::ModelPtr;

ModelPtr new_model(const uint32_t* counts) {
  ModelPtr m(new SymbolModel{});
  prepare_model(*m);
  init_symbol_model(*m, counts);
  return m;
}

std::vector<uint32_t> flat_counts() { return std::vector<uint32_t>(256, 10); }

// One symbol through the model with context a; returns the eight probabilities.
std::vector<uint32_t> code_symbol(SymbolModel& m, const std::vector<uint8_t>& a, uint8_t s) {
  begin_symbol(m, a.data(), uint32_t(a.size()));
  std::vector<uint32_t> p;
  for (int k = 7; k >= 0; --k) {
    p.push_back(predict(m));
    update(m, (s >> k) & 1);
  }
  return p;
}

bool all_zero(const uint8_t* t, size_t n) {
  return std::all_of(t, t + n, [](uint8_t v) { return v == 0; });
}

TEST(SymbolModel, PositionZeroRecordsValueOne) {
  auto counts = flat_counts();
  ModelPtr m = new_model(counts.data());
  uint8_t a[1] = {'x'};
  begin_symbol(*m, a, 1);
  EXPECT_EQ(m->follower[0], 1);
  EXPECT_EQ(m->last, 1u);
  EXPECT_EQ(m->lists.front.order[0], 1);
  EXPECT_EQ(m->history, 0u);
}

TEST(SymbolModel, StartOrderFollowsCounts) {
  std::vector<uint32_t> counts(256, 0);
  counts['e'] = 50, counts['t'] = 40, counts['a'] = 40, counts['z'] = 1;
  ModelPtr m = new_model(counts.data());
  // Ascending by count * 256 + value, each moved to the front: the largest key first.
  const uint8_t expect[4] = {'e', 't', 'a', 'z'};
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(m->lists.front.order[r], expect[r]) << r;
    EXPECT_EQ(m->lists.second.order[r], expect[r]) << r;
    EXPECT_EQ(m->lists.climb.order[r], expect[r]) << r;
    EXPECT_EQ(m->lists.recency.order[r], expect[r]) << r;
  }
  for (uint32_t r = 0; r < 256; ++r) EXPECT_EQ(m->lists.front.rank_counts[r], 1u);
}

// The start's reordering of every list at once equals that of the values
// one by one: no values, one, a few (0 and 1 among them, whose ranks the
// pair cache borrows), more than the decay list ages at a time, and all 256.
TEST(SymbolModel, SeedingAllValuesEqualsSeedingEachInTurn) {
  std::vector<std::vector<uint8_t>> cases = {{}, {'e'}, {0, 'a', 1, 255, 'z'}, {}, {}};
  for (uint32_t i = 0; i < 40; ++i) cases[3].push_back(uint8_t(i * 37 + 11));
  for (uint32_t i = 0; i < 256; ++i) cases[4].push_back(uint8_t(i * 101 + 7));
  for (const std::vector<uint8_t>& values : cases) {
    auto each = std::make_unique<RankedLists>(), all = std::make_unique<RankedLists>();
    lists_reset(*each);
    lists_reset(*all);
    for (uint8_t v : values) lists_seed_value(*each, v);
    lists_seed(*all, values.data(), uint32_t(values.size()));
    EXPECT_EQ(std::memcmp(each.get(), all.get(), sizeof *all), 0) << values.size() << " values";
  }
}

TEST(SymbolModel, ChangedContextSymbolClearsThatOrderAndLonger) {
  auto counts = flat_counts();
  ModelPtr m = new_model(counts.data());
  std::vector<uint8_t> a = {'a', 'b', 'c', 'd', 'e', 'f'};
  for (int i = 0; i < 3; ++i) code_symbol(*m, a, 'q');
  for (uint32_t j = 1; j < 6; ++j) ASSERT_FALSE(all_zero(m->orders[j].states, 256)) << j;
  ASSERT_FALSE(all_zero(m->first_table, 256));
  std::vector<uint8_t> b = a;
  b[3] = 'X';
  begin_symbol(*m, b.data(), uint32_t(b.size()));
  for (uint32_t j = 1; j < 3; ++j) EXPECT_FALSE(all_zero(m->orders[j].states, 256)) << j;
  for (uint32_t j = 3; j < 6; ++j) EXPECT_TRUE(all_zero(m->orders[j].states, 256)) << j;
  EXPECT_FALSE(all_zero(m->first_table, 256));
  EXPECT_FALSE(all_zero(m->pair_tables[0], 65536));
}

// A change of the first context symbol after a few symbols clears only the
// blocks those symbols selected (from the epoch's log, then from the run's
// while it lasts); after more, the tables whole. Either way the
// block-scoped tables end up as after a full clear. The symbols vary their
// contexts and history, so they touch many blocks.
TEST(SymbolModel, FirstSymbolChangeClearsBlockTables) {
  for (uint32_t symbols : {1u, 3u, kEpochLoggedSymbols - 1, kEpochLoggedSymbols, kEpochLoggedSymbols + 1,
                           kRunLoggedSymbols, kRunLoggedSymbols + 1, 300u}) {
    auto counts = flat_counts();
    ModelPtr m = new_model(counts.data());
    for (uint32_t i = 0; i < symbols; ++i) {
      std::vector<uint8_t> a = {
          'a', uint8_t('b' + i % 7), uint8_t('c' + i % 11), 'd', uint8_t(i), 'f', 'g', 'h', 'i', 'j'};
      code_symbol(*m, a, uint8_t('q' + i % 5));
    }
    for (uint32_t t = 0; t < kContextChars; ++t) ASSERT_FALSE(all_zero(m->context_chars[t], 65536)) << t;
    std::vector<uint8_t> b = {'Z', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    begin_symbol(*m, b.data(), uint32_t(b.size()));
    for (uint32_t t = 0; t < kContextChars; ++t) {
      bool kept = t == 0 || (t >= 8 && t <= 11);
      EXPECT_EQ(all_zero(m->context_chars[t], 65536), !kept) << symbols << " " << t;
    }
    EXPECT_TRUE(all_zero(m->first_table, 256));
    for (uint8_t* t : m->pair_tables) EXPECT_TRUE(all_zero(t, 65536)) << symbols;
    // History tables: only the blocks just selected carry a check byte.
    for (uint32_t t = 0; t < kHistoryTables; ++t) {
      uint8_t* block = m->block_inputs.history_block[t];
      uint8_t check = block[0];
      block[0] = 0;
      EXPECT_TRUE(all_zero(m->history_tables[t], 128 * 1024)) << symbols << " " << t;
      block[0] = check;
    }
    for (uint32_t i = 0; i < 256; ++i)
      EXPECT_EQ(m->bit_counters[i], (m->order_zero_static[i] + 0x8000u) >> 1);
  }
}

TEST(SymbolModel, SlotUsageByContextLength) {
  auto counts = flat_counts();
  ModelPtr m = new_model(counts.data());
  std::vector<uint8_t> one = {'a'};
  for (int i = 0; i < 4; ++i) code_symbol(*m, one, uint8_t('a' + i));
  begin_symbol(*m, one.data(), 1);
  ASSERT_LE(m->smooth_length, 1u);
  predict(*m);
  EXPECT_EQ(m->mixer_a.count, 67u);
  for (int slot = 16; slot <= 29; ++slot) EXPECT_EQ(m->inputs[slot], 0) << slot;
  for (int slot : {31, 32, 33, 34, 36, 37, 38}) EXPECT_EQ(m->inputs[slot], 0) << slot;
  EXPECT_EQ(m->hashed_available, (1u << 7) | (1u << 8));
  update(*m, 0);

  std::vector<uint8_t> full(20);
  for (int i = 0; i < 20; ++i) full[i] = uint8_t('A' + i);
  begin_symbol(*m, full.data(), 20);
  predict(*m);
  EXPECT_EQ(m->mixer_a.count, 105u);
  EXPECT_EQ(m->hashed_available, 0x1FFu);
  update(*m, 1);

  // A smoothed length above L: the smoothed orders L..min(smooth, 8) - 1 follow
  // the symbols the longer strings left behind.
  for (int i = 0; i < 30; ++i) code_symbol(*m, full, 'q');
  std::vector<uint8_t> two = {'A', 'B'};
  begin_symbol(*m, two.data(), 2);
  uint32_t smooth = m->smooth_length;
  ASSERT_GT(smooth, 8u);
  for (uint32_t j = 2; j < smooth; ++j) EXPECT_EQ(m->stored_smooth[j], uint16_t('A' + j)) << j;
  predict(*m);
  EXPECT_EQ(m->mixer_a.count, 67u + 2 * (2 - 1) + 2 * (8 - 2));
  for (uint32_t j = 2; j < 8; ++j) EXPECT_EQ(m->inputs[67 + 2 * (j - 1) + 1], 0) << j;
  update(*m, 1);
}

TEST(SymbolModel, DecayListStillAtFront) {
  auto counts = flat_counts();
  ModelPtr m = new_model(counts.data());
  std::vector<uint8_t> a = {'a', 'b'};
  code_symbol(*m, a, 'k');
  code_symbol(*m, a, 'k');
  begin_symbol(*m, a.data(), 2);  // records 'k'; it leads the decay list now
  for (int k = 0; k < 8; ++k) predict(*m), update(*m, ('k' >> (7 - k)) & 1);
  ASSERT_EQ(m->lists.decay.order[0], 'k');
  DecayState before = m->lists.decay_state;
  uint8_t order_before[256];
  std::copy(m->lists.decay.order, m->lists.decay.order + 256, order_before);
  uint32_t count_before = m->lists.decay.rank_counts[0];
  begin_symbol(*m, a.data(), 2);  // 'k' again, at rank 0
  EXPECT_EQ(m->lists.decay_state.pushes, before.pushes);
  EXPECT_EQ(m->lists.decay_state.head, before.head);
  EXPECT_TRUE(std::equal(order_before, order_before + 256, m->lists.decay.order));
  EXPECT_EQ(m->lists.decay_state.weights['k'], before.weights['k']);
  EXPECT_EQ(m->lists.decay.rank_counts[0], count_before + 32);
}

TEST(SymbolModel, PairCacheExample) {
  RankedLists l;
  lists_reset(l);
  lists_update(l, 3, 0);  // first update halves and refreshes every leaf
  lists_update(l, 9, 0);
  ASSERT_EQ(l.cache.front, 9);
  ASSERT_EQ(l.cache.second, 3);
  lists_update(l, 3, 0);  // code 1: the two swap
  ASSERT_EQ(l.cache.front, 3);
  ASSERT_EQ(l.cache.second, 9);
  uint32_t code1 = l.pair.rank_counts[1];
  lists_update(l, 7, 0);  // a new value
  EXPECT_EQ(l.cache.front, 7);
  EXPECT_EQ(l.cache.second, 3);
  EXPECT_EQ(l.pair.leaves[9], code1);  // kept from before, until the next halving
  EXPECT_EQ(l.pair.leaves[7], l.pair.rank_counts[0]);
  EXPECT_EQ(l.pair.leaves[3], l.pair.rank_counts[1]);
  EXPECT_EQ(l.pair.rank_counts[7], 1u + 128);
}

TEST(SymbolModel, CountTreeProbabilities) {
  struct Case {
    uint32_t zeros, ones, tp;
  };
  const Case cases[] = {{0, 3, 4095}, {3, 0, 0}, {0, 0, 0}, {1, 1, 2047}, {1, 3, 3071}, {0, 1, 4095}};
  for (const Case& c : cases) EXPECT_EQ(tree_probability(c.zeros, c.ones), c.tp) << c.zeros << "/" << c.ones;
  RankedLists l;
  lists_reset(l);
  lists_update(l, 5, 0);
  // After the first update every leaf holds its rank's count.
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(l.front.leaves[v], l.front.rank_counts[l.front.rank[v]]);
  EXPECT_EQ(l.front.tree.zeros(1) + l.front.tree.ones(1), l.front.total);
}

// A value without remaining occurrences loses the count of its rank in
// every list (of its code in the pair cache), and no other count changes:
// lists stirred by a text, then cleared for none, one, all but one and
// about half of the values absent, against that rule applied value by value.
TEST(SymbolModel, ClearedValuesLoseTheirRanksCounts) {
  RankedLists stirred;
  lists_reset(stirred);
  uint32_t seed = 5;
  for (uint32_t i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    lists_update(stirred, uint8_t((seed >> 16) % 40 * 6), (seed >> 8) & 3);
  }
  struct Case {
    const char* name;
    uint32_t (*remaining)(uint32_t v);
  } cases[] = {{"none absent", [](uint32_t) { return 1u; }},
               {"one absent", [](uint32_t v) { return uint32_t(v != 6); }},
               {"one remains", [](uint32_t v) { return uint32_t(v == 12); }},
               {"half absent", [](uint32_t v) { return (v * 7919) % 5 < 2 ? 0u : v + 1; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t remaining[256];
    for (uint32_t v = 0; v < 256; ++v) remaining[v] = c.remaining(v);
    RankedLists expected = stirred;
    for (uint32_t v = 0; v < 256; ++v) {
      if (remaining[v]) continue;
      for (RankedList* l :
           {&expected.front, &expected.second, &expected.climb, &expected.decay, &expected.recency})
        l->rank_counts[l->rank[v]] = 0;
      expected.pair.rank_counts[pair_code(expected.cache, uint8_t(v))] = 0;
    }
    RankedLists cleared = stirred;
    uint8_t kept[256];
    uint32_t kept_count = 0;
    for (uint32_t v = 0; v < 256; ++v)
      if (remaining[v]) kept[kept_count++] = uint8_t(v);
    lists_clear_values(cleared, kept, kept_count);
    for (auto list : {&RankedLists::front, &RankedLists::second, &RankedLists::climb, &RankedLists::decay,
                      &RankedLists::recency, &RankedLists::pair})
      EXPECT_EQ(std::memcmp((cleared.*list).rank_counts, (expected.*list).rank_counts, 1024), 0);

    // The update after a clear and the totals' reset halves every list. It
    // only visits the ranks that can hold a count; it must leave what the
    // halving of every rank leaves, for each next value (present, absent,
    // at the front of a list).
    lists_reset_totals(cleared);
    for (uint32_t next :
         {0u, 6u, 12u, 90u, uint32_t(cleared.front.order[0]), uint32_t(cleared.pair.rank[0])}) {
      SCOPED_TRACE(next);
      RankedLists sparse = cleared, dense = cleared;
      for (RankedList* l :
           {&dense.front, &dense.second, &dense.climb, &dense.decay, &dense.recency, &dense.pair})
        l->live_count = kAllRanksLive;
      lists_update(sparse, uint8_t(next), 1);
      lists_update(dense, uint8_t(next), 1);
      for (auto list : {&RankedLists::front, &RankedLists::second, &RankedLists::climb, &RankedLists::decay,
                        &RankedLists::recency, &RankedLists::pair}) {
        const RankedList &a = sparse.*list, &b = dense.*list;
        EXPECT_EQ(std::memcmp(a.order, b.order, 256), 0);
        EXPECT_EQ(std::memcmp(a.rank_counts, b.rank_counts, 1024), 0);
        EXPECT_EQ(std::memcmp(a.leaves, b.leaves, 1024), 0);
        EXPECT_EQ(std::memcmp(a.tree.nodes, b.tree.nodes, sizeof a.tree.nodes), 0);
        EXPECT_EQ(a.total, b.total);
        EXPECT_EQ(a.live_count, kAllRanksLive);
      }
      // And the lists go on alike.
      lists_update(sparse, 12, 0);
      lists_update(dense, 12, 0);
      EXPECT_EQ(std::memcmp(sparse.climb.tree.nodes, dense.climb.tree.nodes, sizeof dense.climb.tree.nodes),
                0);
    }
  }
}

// The remaining-count tree and the order-0 tables a re-seed writes from it,
// node by node as defined, for a few values left (written value by value)
// and for more: one value, values in one half of the tree, 32 and 33
// values, all 256, and values whose counts add past 16 bits.
TEST(SymbolModel, ReseedWritesEveryNodeFromTheRemainingTree) {
  struct Case {
    const char* name;
    uint32_t (*remaining)(uint32_t v);
  } cases[] = {{"one value", [](uint32_t v) { return v == 77 ? 5u : 0u; }},
               {"low half", [](uint32_t v) { return v < 128 && v % 9 == 0 ? v + 1 : 0u; }},
               {"32 values", [](uint32_t v) { return v % 8 == 3 ? 1 + v % 5 : 0u; }},
               {"33 values", [](uint32_t v) { return v % 8 == 3 || v == 0 ? 1 + v % 5 : 0u; }},
               {"all values", [](uint32_t v) { return 1 + v * 31 % 7; }},
               {"large counts", [](uint32_t v) { return v % 50 == 1 ? 100000 + v : 0u; }}};
  std::vector<uint32_t> counts(256, 3);
  ModelPtr m = new_model(counts.data());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t remaining[256], total[512], left = 0;
    for (uint32_t v = 0; v < 256; ++v) {
      remaining[v] = total[256 + v] = c.remaining(v);
      left += remaining[v] != 0;
    }
    for (uint32_t node = 255; node >= 1; --node) total[node] = total[2 * node] + total[2 * node + 1];
    RemainingTree tree;
    std::memset(&tree, 0xA5, sizeof tree);
    build_remaining_tree(tree, remaining);
    EXPECT_EQ(tree.count0[0], 0u);
    EXPECT_EQ(tree.count1[0], 0u);
    for (uint32_t node = 1; node < 256; ++node) {
      ASSERT_EQ(tree.count0[node], total[2 * node]) << "node " << node;
      ASSERT_EQ(tree.count1[node], total[2 * node + 1]) << "node " << node;
    }
    // Tables stirred first, so that every node must be written.
    for (uint32_t node = 0; node < 256; ++node)
      m->order_zero_counters[node] = m->order_zero_bounded[node] = m->order_zero_static[node] = uint16_t(
          node * 40503u + 1);
    EXPECT_EQ(reseed_model(*m, remaining, tree.count0, tree.count1), left);
    EXPECT_EQ(m->order_zero_counters[0], 1u);  // node 0 is no node: left as it was
    for (uint32_t node = 1; node < 256; ++node) {
      uint64_t ones = total[2 * node + 1], all = total[node];
      uint16_t q = uint16_t(ones ? (ones << 16) / (all + 1) : 0);
      ASSERT_EQ(m->order_zero_counters[node], q) << "node " << node;
      ASSERT_EQ(m->order_zero_static[node], q) << "node " << node;
      ASSERT_EQ(m->order_zero_bounded[node], q >> 4) << "node " << node;
    }
  }
}

TEST(SymbolModel, FreshWeightSetActsAtOnce) {
  auto counts = flat_counts();
  ModelPtr m = new_model(counts.data());
  std::vector<uint8_t> a = {'a', 'b', 'c', 'd'};
  begin_symbol(*m, a.data(), 4);
  ASSERT_EQ(m->mixer_select, 6u);
  predict(*m);
  EXPECT_EQ(m->mixer_a.uses, 0u);
  EXPECT_EQ(m->mixer_a.t, m->mixer_a.dot / 32768 + 2048);
}

// Codes the symbols with the coder (or decodes them), excluding the decisions
// the remaining counts decide, with the re-seeds of the coding loop.
std::vector<uint8_t> run_coder(const std::vector<uint8_t>& symbols, FILE* file, bool encode,
                               std::vector<uint32_t>* probabilities) {
  std::vector<uint32_t> counts(256);
  for (uint8_t s : symbols) counts[s]++;
  ModelPtr m = new_model(counts.data());
  std::vector<uint32_t> remaining = counts;
  uint32_t count0[256], count1[256];
  int32_t countdown = 0;
  uint32_t left = uint32_t(symbols.size());
  ByteStream stream{&file};
  RangeCoder rc;
  if (encode)
    start_encoding(rc, stream);
  else
    start_decoding(rc, stream);
  std::vector<uint8_t> out;
  const uint8_t ctx[3] = {'c', 'd', 'e'};
  for (size_t p = 0; p < symbols.size(); ++p) {
    if (--countdown <= 0) {
      uint32_t total[512];
      for (uint32_t v = 0; v < 256; ++v) total[256 + v] = remaining[v];
      for (uint32_t node = 255; node >= 1; --node) {
        count0[node] = total[2 * node], count1[node] = total[2 * node + 1];
        total[node] = count0[node] + count1[node];
      }
      if (reseed_model(*m, remaining.data(), count0, count1) == 1) {
        uint8_t only = uint8_t(
            std::find_if(remaining.begin(), remaining.end(), [](uint32_t c) { return c; }) -
            remaining.begin());
        out.resize(symbols.size(), only);
        break;
      }
      countdown = int32_t((left < 16384 ? left >> 2 : 4096) + 1);
    }
    begin_symbol(*m, ctx, 1 + uint32_t(p % 3));
    uint32_t c0 = 1;
    for (int k = 7; k >= 0; --k) {
      uint32_t q = predict(*m);
      if (probabilities) probabilities->push_back(q);
      int bit = (symbols[p] >> k) & 1;
      if (count0[c0] && count1[c0]) {
        if (encode)
          encode_bit(rc, bit, q);
        else
          bit = decode_bit(rc, q);
      } else if (!encode) {
        bit = count0[c0] == 0;
      }
      update(*m, bit);
      c0 = 2 * c0 + bit;
    }
    uint8_t s = uint8_t(c0 - 256);
    out.push_back(s);
    if (--remaining[s] == 0) countdown = 0;
    --left;
  }
  if (encode) flush(rc);
  return out;
}

std::vector<uint8_t> round_trip(const std::vector<uint8_t>& symbols, std::vector<uint32_t>* probabilities) {
  FILE* f = tmpfile();
  run_coder(symbols, f, true, probabilities);
  rewind(f);
  std::vector<uint8_t> back = run_coder(symbols, f, false, nullptr);
  fclose(f);
  return back;
}

TEST(SymbolModel, RealTextRoundTripsAndInstancesAgree) {
  const std::vector<uint8_t> text = corpus_prefix("grammar.lsp", 1 << 20);
  ASSERT_FALSE(text.empty());
  std::vector<uint32_t> p1, p2;
  EXPECT_EQ(round_trip(text, &p1), text);
  FILE* scratch = tmpfile();
  run_coder(text, scratch, true, &p2);
  fclose(scratch);
  EXPECT_EQ(p1, p2);
}

TEST(SymbolModel, LongRunRoundTripsAndGuard) {
  // 'a' = 0x61 repeated far beyond 4096 times, then 'c' = 0x63 sets a bit
  // the run predicts as nearly certain.
  std::vector<uint8_t> symbols(6000, 'a');
  symbols.push_back('c');
  symbols.push_back('a');
  symbols.push_back('c');
  std::vector<uint32_t> p;
  EXPECT_EQ(round_trip(symbols, &p), symbols);
  // Below 4096 repeats no probability is 0.
  for (size_t i = 0; i < 4097; ++i)
    for (int k = 0; k < 8; ++k) ASSERT_NE(p[i * 8 + k], 0u) << i;

  // The guard lifts probabilities below one half by one, except a 0 after a
  // run of 4096 or more.
  struct Case {
    uint32_t p, run, out;
  };
  const Case cases[] = {{0, 0, 1},       {0, 4095, 1},    {0, 4096, 0},      {1, 4096, 2},
                        {2047, 0, 2048}, {2048, 0, 2048}, {4095, 9999, 4095}};
  for (const Case& c : cases) EXPECT_EQ(final_guard(c.p, c.run), c.out) << c.p << " " << c.run;

  // A 1 coded with probability 0 decodes back.
  FILE* f = tmpfile();
  ByteStream stream{&f};
  RangeCoder rc;
  start_encoding(rc, stream);
  const int bits[] = {0, 1, 1, 0, 1};
  const uint32_t probs[] = {0, 0, 4095, 0, 2048};
  for (int i = 0; i < 5; ++i) encode_bit(rc, bits[i], probs[i]);
  flush(rc);
  rewind(f);
  start_decoding(rc, stream);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(decode_bit(rc, probs[i]), bits[i]) << i;
  fclose(f);
}

// The process-wide model lives in memory from the plain allocator (neither
// zeroed nor aligned beyond 16 bytes), not in an object of the caller's:
// coding a real text with it gives the probabilities of a model built by
// new, bit for bit.
TEST(SymbolModel, CreatedModelMatchesOwnObject) {
  const std::vector<uint8_t> text = corpus_prefix("fields.c", 4000);
  ASSERT_FALSE(text.empty());
  std::vector<uint32_t> counts(256, 0);
  for (uint8_t c : text) counts[c]++;
  ModelPtr own = new_model(counts.data());
  SymbolModel* shared = create_model();
  prepare_model(*shared);
  init_symbol_model(*shared, counts.data());
  // Contexts from the text itself: the up to 12 symbols before each one.
  for (size_t i = 0; i < text.size(); ++i) {
    std::vector<uint8_t> a;
    for (size_t j = i; j > 0 && a.size() < 12; --j) a.push_back(text[j - 1]);
    if (a.empty()) a.push_back(0);
    ASSERT_EQ(code_symbol(*shared, a, text[i]), code_symbol(*own, a, text[i])) << i;
  }
  destroy_model(shared);
}

// The state a run starts from: every table and every statistic of the
// object (all but the per-symbol scratch that begin_symbol and predict set
// before use).
void expect_same_start(const SymbolModel& a, const SymbolModel& b, const char* what) {
  ASSERT_EQ(a.memory_bytes, b.memory_bytes);
  EXPECT_EQ(std::memcmp(a.memory, b.memory, a.memory_bytes), 0) << what;
  // The tables outside the model memory, with their sizes.
  auto tables = [](const SymbolModel& m) {
    std::vector<std::pair<const void*, size_t>> t;
    for (const uint8_t* c : m.context_chars) t.push_back({c, 65536});
    for (const uint8_t* c : m.pair_tables) t.push_back({c, 65536});
    t.insert(t.end(), {{m.last_pair_table, 65536},
                       {m.length_pair_table, 5376},
                       {m.last_table, 4096},
                       {m.select_table, 2048},
                       {m.zero_table, 1024},
                       {m.match_table, 1024},
                       {m.length_table, 512},
                       {m.first_table, 256},
                       {m.follower_table, 128},
                       {m.order_zero_counters, 512},
                       {m.order_zero_static, 512},
                       {m.slow_counters, 512},
                       {m.bit_counters, 512},
                       {m.refine_a, 256 * 17 * 2},
                       {m.refine_c, 2048 * 17 * 2}});
    return t;
  };
  auto ta = tables(a), tb = tables(b);
  for (size_t i = 0; i < ta.size(); ++i)
    EXPECT_EQ(std::memcmp(ta[i].first, tb[i].first, ta[i].second), 0) << what << ": table " << i;
    // The object's statistics, field by field (the object may hold padding
    // that nothing writes, as the process-wide one from the plain allocator).
#define SCRIMP_SAME(field) \
  EXPECT_EQ(std::memcmp(&a.field, &b.field, sizeof a.field), 0) << what << ": " #field
  SCRIMP_SAME(c0);
  SCRIMP_SAME(bit);
  SCRIMP_SAME(last);
  SCRIMP_SAME(history);
  SCRIMP_SAME(run_history);
  SCRIMP_SAME(run_count);
  SCRIMP_SAME(follower);
  SCRIMP_SAME(context_copy);
  SCRIMP_SAME(context_length);
  SCRIMP_SAME(smooth_length);
  SCRIMP_SAME(block_counts);
  SCRIMP_SAME(stored);
  SCRIMP_SAME(stored_smooth);
  SCRIMP_SAME(order_hash);
  SCRIMP_SAME(mixer_select);
  SCRIMP_SAME(error_flags);
  SCRIMP_SAME(orders);
  SCRIMP_SAME(smooth);
  SCRIMP_SAME(order_zero_bounded);
  SCRIMP_SAME(match_counters);
  SCRIMP_SAME(input_adjuster1);
  SCRIMP_SAME(input_adjuster2);
  SCRIMP_SAME(front_adjuster);
  SCRIMP_SAME(recency_adjuster);
  SCRIMP_SAME(stage_adjuster1);
  SCRIMP_SAME(stage_adjuster2);
  SCRIMP_SAME(mixer_a);
  SCRIMP_SAME(mixer_b);
  SCRIMP_SAME(final_p);
  SCRIMP_SAME(lists);
  SCRIMP_SAME(block_inputs.context_char_block);
#undef SCRIMP_SAME
  for (uint32_t i = 0; i < kMapCount; ++i)  // the used 256 entries of each map
    EXPECT_EQ(std::memcmp(a.maps[i], b.maps[i], 256 * sizeof a.maps[i][0]), 0) << what << ": map " << i;
}

// A model used for a run and started again equals a new one: after short
// runs (whose end zeroes only what they logged, at and around the limit of
// the log) and long ones (whose end hands the pages back), both for a model
// of the caller's and for the process-wide one, and it then predicts the
// same as the new one bit for bit. The first runs' contexts either change
// their first symbol nearly every position (the block-scoped tables start
// over each time, and only the last epoch's blocks are left to zero) or
// keep it for the whole run (an epoch longer than its log).
TEST(SymbolModel, RestartedModelEqualsNewOne) {
  const std::vector<uint8_t> text = corpus_prefix("fields.c", 6000);
  ASSERT_FALSE(text.empty());
  auto run = [&](SymbolModel& m, size_t from, size_t count, bool fixed_first) {
    std::vector<uint32_t> p;
    for (size_t i = from; i < from + count; ++i) {
      std::vector<uint8_t> a;
      if (fixed_first) a.push_back('e');
      for (size_t j = i; j > 0 && a.size() < 12; --j) a.push_back(text[j - 1]);
      if (a.empty()) a.push_back(0);
      for (uint32_t q : code_symbol(m, a, text[i])) p.push_back(q);
    }
    return p;
  };
  std::vector<uint32_t> counts(256, 0);
  for (uint8_t c : text) counts[c]++;
  std::vector<uint32_t> other = flat_counts();
  // A model kept from run to run, as the fuzz targets keep one.
  SymbolModel* kept = create_model();
  for (size_t first :
       {size_t(1), size_t(20), size_t(kRunLoggedSymbols), size_t(kRunLoggedSymbols + 1), size_t(4000)}) {
    for (int variant = 0; variant < 4; ++variant) {
      const bool shared = variant & 1, fixed_first = variant & 2;
      if (fixed_first && first == 4000) continue;  // the long run's end zeroes everything anyway
      SCOPED_TRACE(::testing::Message() << first << " symbols, " << (shared ? "kept" : "own") << " model"
                                        << (fixed_first ? ", one first context symbol" : ""));
      ModelPtr own(new SymbolModel{});
      SymbolModel* used = own.get();
      if (shared) used = kept;
      prepare_model(*used);
      init_symbol_model(*used, other.data());
      run(*used, 100, first, fixed_first);
      if (shared) {
        retire_model_memory(*kept);
        prepare_model(*kept);
      }
      init_symbol_model(*used, counts.data());
      ModelPtr fresh = new_model(counts.data());
      expect_same_start(*used, *fresh, "at the start");
      ASSERT_EQ(run(*used, 0, 300, false), run(*fresh, 0, 300, false));
      if (shared) retire_model_memory(*kept);
    }
  }
  destroy_model(kept);
}

}  // namespace
}  // namespace scrimp
