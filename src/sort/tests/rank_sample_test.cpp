// The difference covers, and the ranked sample of rotations against a
// brute-force order of the suffixes it stands for.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "sort/rank_sample.h"
#include "sort/raw_source.h"
#include "sort_support.h"

namespace scrimp::test {
namespace {

TEST(DifferenceCover, EveryDifferenceIsCoveredAndEveryShiftLandsOnTheSample) {
  for (uint32_t r = 0; r <= kDefaultCoverOrder; ++r) {
    DifferenceCover c;
    make_difference_cover(c, r);
    const uint32_t v = c.modulus;
    ASSERT_EQ(v, cover_modulus(r));
    ASSERT_EQ(c.size, 6 * r + 4);
    std::vector<bool> member(v, false);
    for (uint32_t i = 0; i < c.size; ++i) {
      ASSERT_LT(c.members[i], v);
      if (i) {
        // Strictly rising members rule out duplicates and let the rank test below use binary
        // search on them.
        ASSERT_LT(c.members[i - 1], c.members[i]);
      }
      member[c.members[i]] = true;
      EXPECT_EQ(c.slot[c.members[i]], i);
    }
    for (uint32_t k = 0; k < v; ++k) {
      // For each difference k, base_of gives a member d whose partner d + k, taken modulo v, is a
      // member too.
      const uint32_t d = c.base_of[k];
      ASSERT_TRUE(d < v && member[d] && member[(d + k) % v]) << "r=" << r << " k=" << k;
    }
    // Coordinates run to three times the modulus, so the shift is also tested on values that must
    // first be reduced.
    for (uint32_t a = 0; a < 3 * v; a += 7)
      for (uint32_t b = 0; b < 3 * v; b += 5) {
        const uint32_t s = cover_shift(c, a, b);
        ASSERT_TRUE(s < v && member[(a + s) % v] && member[(b + s) % v]) << a << " " << b;
        // On sampled coordinates the two mappings must be inverses, since ranks are stored by
        // index but looked up by coordinate.
        ASSERT_EQ(sample_coordinate(c, sample_index(c, a + s)), a + s);
      }
  }
}

// The text as the plain source holds it, and the ranks built over it,
// against std::sort of the suffixes of X = K K at the sampled coordinates
// below N + v.
void expect_ranks_ordered(const Bytes& input, uint32_t N, uint32_t r, const char* what,
                          uint32_t threads = 2) {
  const uint32_t n = uint32_t(input.size());
  std::vector<uint8_t> buffer(n + 2 * kRawGuard);
  uint8_t* t = buffer.data() + kRawGuard;
  // The plain source holds the text backwards, between guard areas of kRawGuard bytes on both
  // sides.
  for (uint32_t i = 0; i < n; ++i) t[i] = input[n - 1 - i];
  RawSource raw;
  uint32_t primary = 0;
  raw.init(t, n, &primary, nullptr);
  raw.prepare();
  RankSample s;
  build_rank_sample(s, t, n, N, r, nullptr, 0, threads);
  const uint32_t v = s.cover.modulus;
  Bytes x(2 * size_t(N));
  // Undoes the reversal and starts at input index 1: j = 0 reads t[n - 2], which is input[1], and
  // j = n - 1 reads t[n - 1], which is input[0]. The 64-bit product keeps 2n from overflowing.
  for (uint32_t j = 0; j < 2 * N; ++j) x[j] = t[(uint64_t(n) * 2 - 2 - j % N) % n];
  std::vector<uint32_t> sampled;
  // With N = 3000 and v = 13 the coordinates stop at 3012; the second bound keeps them inside X
  // when N is smaller than v.
  for (uint32_t y = 0; y < N + v && y < 2 * N; ++y)
    if (std::binary_search(s.cover.members, s.cover.members + s.cover.size, uint16_t(y % v)))
      sampled.push_back(y);
  ASSERT_EQ(sampled.size(), s.count) << what;
  // Suffixes of X have different lengths, and one that is a prefix of another sorts first, so
  // there are no ties and the ranks below must rise strictly.
  std::sort(sampled.begin(), sampled.end(), [&](uint32_t a, uint32_t b) {
    return std::lexicographical_compare(x.begin() + a, x.end(), x.begin() + b, x.end());
  });
  for (size_t i = 1; i < sampled.size(); ++i)
    ASSERT_LT(s.ranks[sample_index(s.cover, sampled[i - 1])], s.ranks[sample_index(s.cover, sampled[i])])
        << what << " r=" << r << " at " << i;
  release_rank_sample(s);
}

TEST(RankSample, OrdersTheSampledSuffixesOfTheDoubledPeriod) {
  const Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  const Bytes piece(text.begin(), text.begin() + 1500);
  for (uint32_t r : {0u, 1u}) {
    expect_ranks_ordered(random_bytes(3000, 9, 2), 3000, r, "two symbols");
    // N is twice the real period here, so suffixes 1500 apart agree until the shorter one ends,
    // and only their lengths order them.
    expect_ranks_ordered(copies(piece, 2), 3000, r, "two copies");
    expect_ranks_ordered(copies(piece, 3, 4000), 4000, r, "copies cut short");
    Bytes run(2500, 'a');
    run[1200] = 'b';
    expect_ranks_ordered(run, 2500, r, "one byte but one");
    // A periodic text: the ranks stand for its period.
    expect_ranks_ordered(copies(Bytes(piece.begin(), piece.begin() + 500), 6), 500, r, "period 500");
  }
}

}  // namespace
}  // namespace scrimp::test
