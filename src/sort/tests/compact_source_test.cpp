// The compact-text source against the key order of the rotations, and its
// positions at block ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "scratch/fast_model.h"
#include "sort/compact_source.h"
#include "testing/compacted_text.h"
#include "text/compaction.h"

namespace scrimp {
namespace {

using Bytes = std::vector<uint8_t>;

// The source keeps pointers into the base's text, which is filled before this constructor body
// runs, so an object must stay where it was built and outlive every use of its source.
struct Compacted : testing::CompactedText {
  CompactSource source;
  explicit Compacted(const Bytes& input, FastModel* sink = nullptr, uint32_t* primary = nullptr)
      : CompactedText(input) {
    source.compact = &text;
    source.init(text.buffer.data, uint32_t(input.size()), primary, sink);
  }
};

// Key of the position of T[i]: the rotation starting at T[i + 1].
int reference_compare(const Bytes& t, size_t i, size_t j) {
  const size_t n = t.size();
  // Starting at k = 1 skips the position's own symbol, and ending at k = n compares that symbol
  // last, so 0 means the whole rotations agree. For "ab" and i = 0 the key is 'b', then 'a'. Bytes
  // widen to int, so the order is unsigned.
  for (size_t k = 1; k <= n; ++k) {
    int a = t[(i + k) % n], b = t[(j + k) % n];
    if (a != b) return a - b;
  }
  return 0;
}

int sign(int x) { return (x > 0) - (x < 0); }

TEST(CompactSource, CompareFollowsTheRotationOrder) {
  std::mt19937 rng(3);
  for (size_t n : {1u, 2u, 7u, 90u, 700u}) {
    Bytes t(n);
    // Four symbols make many rotations share prefixes, so comparisons have to go past the first
    // symbol.
    for (auto& c : t) c = uint8_t("ab c"[rng() % 4]);
    Compacted c(t);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; j += 1 + n / 50) {
        ASSERT_EQ(sign(c.source.compare(c.pos[i], c.pos[j])), sign(reference_compare(t, i, j)))
            << n << " " << i << " " << j;
        KeyPrefix key;
        // The same pair is checked again with the second position's key loaded beforehand; both
        // ways of comparing must agree in sign.
        key_prefix_init(key, c.text, c.pos[j]);
        ASSERT_EQ(sign(c.source.compare_with(c.pos[i], key)), sign(reference_compare(t, i, j)));
        EXPECT_EQ(c.source.out(c.pos[i]), t[i]);
      }
  }
}

TEST(CompactSource, EqualRotationsCompareEqualAndOrderByOffset) {
  Bytes t(500, 'z');
  Compacted c(t);
  EXPECT_EQ(c.source.compare(c.pos[3], c.pos[400]), 0);
  // With all rotations equal, only the offset decides. An element must not be less than itself, or
  // the order would be unfit for sorting.
  EXPECT_TRUE(c.source.less(&c.pos[3], &c.pos[400]));
  EXPECT_FALSE(c.source.less(&c.pos[400], &c.pos[3]));
  EXPECT_FALSE(c.source.less(&c.pos[5], &c.pos[5]));
}

// The first symbol of a block after block 0 is found at the terminator of
// the block before; the block's start names the same symbol.
TEST(CompactSource, TerminatorPositionAndNextBlockStartAgree) {
  Bytes t(3000);
  std::mt19937 rng(9);
  for (auto& c : t) c = uint8_t(rng() % 200);
  Compacted c(t);
  ASSERT_GT(c.text.bit_length, 256u);
  int checked = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    uint32_t p = c.pos[i];
    // Clearing the low seven bits gives the start of the 128-bit block that holds p: p = 200 gives
    // 128, and the next block then starts at 256.
    if (compact_block_end(c.text, p & ~127u) != p) continue;  // not at a terminator
    uint32_t start = (p / 128 + 1) * 128;
    // After the last block the text continues at its beginning, as the rotations do.
    if (start >= c.text.bit_length) start = 0;
    EXPECT_EQ(c.source.out(p), c.source.out(start));
    EXPECT_EQ(c.source.out(p), t[i]);
    EXPECT_EQ(c.source.compare(p, start), 0);
    ++checked;
  }
  // Guards against a loop that skipped every position and so checked nothing.
  EXPECT_GT(checked, 10);
}

TEST(CompactSource, SameSymbolOnlyOncePrimaryIsPlacedAndEmitStoresIt) {
  Bytes t = {'b', 'a', 'b', 'a', 'b', 'a', 'c'};
  FastModel* model = new FastModel;
  fast_model_reset(*model);
  std::FILE* scratch = std::tmpfile();
  ByteStream stream{&scratch};
  start_encoding(model->coder, stream);
  uint32_t primary = 99;
  Compacted c(t, model, &primary);
  uint32_t run[2] = {c.pos[0], c.pos[2]};  // both output 'b'
  // Position 0 outputs 'b' like its neighbour, yet the run may not count as uniform while the
  // primary index is still pending.
  EXPECT_FALSE(c.source.same_symbol(run, 2));
  c.source.scan_primary(run, 2);
  EXPECT_TRUE(c.source.primary_pending());
  c.source.primary_placed();
  EXPECT_TRUE(c.source.same_symbol(run, 2));
  EXPECT_TRUE(c.source.same_symbol(run, 1));
  uint32_t mixed[2] = {c.pos[0], c.pos[1]};
  EXPECT_FALSE(c.source.same_symbol(mixed, 2));
  uint32_t first[3] = {c.pos[1], c.pos[2], c.pos[3]};
  c.source.emit(first, 3);
  uint32_t second[2] = {c.pos[4], c.pos[0]};
  c.source.emit(second, 2);
  // Three symbols went out in the first run, so index 1 of the second gives 3 + 1 = 4. The start
  // value 99 shows that emit wrote it.
  EXPECT_EQ(primary, 4u);  // position 0 is at index 1 of the second run
  EXPECT_EQ(c.source.emitted, 5u);
  EXPECT_EQ(model->symbol_counts['b'], 3u);
  EXPECT_EQ(model->symbol_counts['a'], 2u);
  std::fclose(scratch);
  delete model;
}

}  // namespace
}  // namespace scrimp
