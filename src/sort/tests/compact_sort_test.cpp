// The compact text's range sorts taken one at a time: the sample-sort
// rounds (ranges classified once with their classes kept, and larger ones
// classified twice; a whole group on several threads) must leave every
// pivot in its final place and every bucket between its pivots, and the
// local sort must order its range and hand back each member's output
// symbol.
#include <gtest/gtest.h>

#include <algorithm>

#include "sort/compact_sort.h"
#include "sort_support.h"
#include "testing/compacted_text.h"

namespace scrimp::test {
namespace {

// A compacted text with its suffix source over it.
struct SortableText {
  testing::CompactedText compacted;
  CompactSource source;
  const std::vector<uint32_t>& positions;  // of every symbol, in text order

  explicit SortableText(const Bytes& input) : compacted(input), positions(compacted.pos) {
    source.compact = &compacted.text;
    source.init(compacted.text.buffer.data, uint32_t(input.size()), nullptr, nullptr);
  }

  bool less(uint32_t a, uint32_t b) const { return source.less(&a, &b); }
  std::vector<uint32_t> sorted(std::vector<uint32_t> a) const {
    std::sort(a.begin(), a.end(), [this](uint32_t x, uint32_t y) { return less(x, y); });
    return a;
  }
  // Every bucket lies between its pivots, each pivot just after its bucket.
  template <typename Buckets>
  void expect_distributed(const std::vector<uint32_t>& a, const Buckets& buckets, uint32_t pivots) const {
    uint32_t at = 0;
    for (uint32_t b = 0; b <= pivots; ++b) {
      ASSERT_EQ(buckets[b].first, at) << "bucket " << b;
      const uint32_t end = at + buckets[b].entries;
      for (uint32_t i = at; i < end; ++i) {
        if (at > 0) {
          ASSERT_TRUE(less(a[at - 1], a[i])) << "bucket " << b;
        }
        if (b < pivots) {
          ASSERT_TRUE(less(a[i], a[end])) << "bucket " << b;
        }
      }
      at = end + (b < pivots ? 1 : 0);
    }
    EXPECT_EQ(at, a.size());
  }
};

// Real text, near-copies of one passage and zero runs shorter than the
// recorded long runs: ties deep enough for every round.
Bytes deep_text(size_t size) {
  const Bytes alice = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  Bytes text(alice.begin(), alice.begin() + 40000);
  const Bytes passage(alice.begin() + 50000, alice.begin() + 50600);
  for (uint32_t i = 0; text.size() < size; ++i) {
    Bytes copy = passage;
    copy[(i * 131) % copy.size()] ^= uint8_t(1 + i % 5);
    text.insert(text.end(), copy.begin(), copy.end());
    if (i % 7 == 0) text.insert(text.end(), 300 + i % 200, 0);
    text.insert(text.end(), alice.begin() + 60000 + i * 997 % 80000, alice.begin() + 61000 + i * 997 % 80000);
  }
  text.resize(size);
  return text;
}

TEST(CompactRangeSort, DistributionRoundsPlaceBucketsBetweenPivots) {
  SortableText t(deep_text(150000));
  // Ranges of both sizes: classes kept (at most kKeptClasses members) and
  // classified twice (more).
  for (uint32_t n : {20000u, kKeptClasses + 1000}) {
    std::vector<uint32_t> a(t.positions.begin(), t.positions.begin() + n);
    std::reverse(a.begin(), a.end());
    CompactSortScratch* s = new CompactSortScratch;
    distribute_compact(t.source, a.data(), n, 0, *s);
    t.expect_distributed(a, s->buckets, kPivots);
    delete s;
  }
}

// The group round with its classes in two bytes (1023 pivots) and in one
// (127 pivots), on one thread and on several.
template <typename Group, typename Class>
void expect_group_round_sorts(SortableText& t, const std::vector<uint32_t>& expected) {
  for (uint32_t threads : {1u, 3u}) {
    std::vector<uint32_t> a = t.positions;
    std::vector<Class> classes(a.size());
    CompactSortScratch* s = new CompactSortScratch;
    Group* g = new Group;
    distribute_group(t.source, a.data(), uint32_t(a.size()), 0, classes.data(), threads, *s, *g);
    t.expect_distributed(a, g->buckets, Group::kCount);
    // Sorting each bucket completes the order.
    for (uint32_t b = 0; b <= Group::kCount; ++b) {
      const Bucket& k = g->buckets[b];
      std::sort(a.begin() + k.first, a.begin() + k.first + k.entries,
                [&t](uint32_t x, uint32_t y) { return t.less(x, y); });
    }
    EXPECT_EQ(a, expected) << "threads=" << threads << " class bytes=" << sizeof(Class);
    delete g;
    delete s;
  }
}

TEST(CompactRangeSort, GroupRoundOnSeveralThreads) {
  SortableText t(deep_text(60000));
  const std::vector<uint32_t> expected = t.sorted(t.positions);
  expect_group_round_sorts<GroupSortScratch, uint16_t>(t, expected);
  expect_group_round_sorts<ByteGroupSortScratch, uint8_t>(t, expected);
}

TEST(CompactRangeSort, LocalSortOrdersAndKeepsOutputSymbols) {
  SortableText t(deep_text(60000));
  const std::vector<uint32_t> all = t.sorted(t.positions);
  CompactSortScratch* s = new CompactSortScratch;
  // Consecutive stretches of the sorted order share long prefixes: their
  // common depth is skipped, as the sorter does for a bucket.
  for (uint32_t first : {0u, 7000u, 31000u, 55000u}) {
    std::vector<uint32_t> expected(all.begin() + first, all.begin() + first + kLocalEntries);
    uint32_t depth = compact_common_prefix(t.source, expected.front(), expected.back());
    std::vector<uint32_t> a(expected.rbegin(), expected.rend());
    std::vector<uint16_t> out(a.size(), kOutUnknown);
    sort_compact_local(t.source, a.data(), uint32_t(a.size()), depth, *s, out.data());
    EXPECT_EQ(a, expected) << "first=" << first << " depth=" << depth;
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(out[i], t.source.out(a[i])) << i;
  }
  delete s;
}

}  // namespace
}  // namespace scrimp::test
