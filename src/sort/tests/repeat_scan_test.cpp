// The repeat scan against texts whose repeats are known.
#include <gtest/gtest.h>

#include "sort/repeat_scan.h"
#include "sort_support.h"

namespace scrimp::test {
namespace {

bool wants_ranks(const Bytes& t, uint32_t weight) {
  RepeatScan s;
  const uint32_t n = uint32_t(t.size());
  repeat_scan_start(s, n);
  for (uint8_t c : t) repeat_scan_feed(s, c);
  for (uint32_t i = 0; i < kRepeatWrapSymbols; ++i) repeat_scan_feed(s, t[i % n]);
  return repeat_scan_wants_ranks(s, n, weight);
}

TEST(RepeatScan, WeighsRepeatedRegionsAndStretchesWithoutAnchors) {
  const Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  auto piece = [&](uint32_t from, uint32_t count) { return slice(text, from, count); };
  Bytes periodic;
  for (int i = 0; i < 4000; ++i) periodic.insert(periodic.end(), {'a', 'b', 'c', 'd', 'e', 'f', 'g'});
  struct Case {
    const char* what;
    Bytes input;
    uint32_t weight;
    bool wanted;
  };
  const Case cases[] = {
      {"real text", piece(0, 150000), 1, false},
      {"two copies of 40 KB", concat({piece(0, 40000), piece(60000, 30000), piece(0, 40000)}), 1024, true},
      {"two copies weigh below a high weight",
       concat({piece(0, 40000), piece(60000, 30000), piece(0, 40000)}), 1u << 20, false},
      // The copy's two halves sit at both ends: the rotations join them.
      {"a repeat across the wrap-around", concat({piece(20000, 20000), piece(50000, 60000), piece(0, 20000)}),
       1024, false},
      {"the same with its whole copy inside",
       concat(
           {piece(20000, 20000), piece(50000, 30000), piece(0, 40000), piece(90000, 30000), piece(0, 20000)}),
       1024, true},
      {"a short period all along", periodic, 1024, true},
      {"a short period inside real text",
       concat({piece(0, 50000), Bytes(periodic.begin(), periodic.begin() + 6000), piece(50000, 50000)}), 64,
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(wants_ranks(c.input, c.weight), c.wanted) << c.what;
}

// Long runs are jumped by the sort: a run of any byte inside real text asks
// for nothing (a run is no anchor, whatever its byte's window hashes to),
// while runs too short to be jumped still count.
TEST(RepeatScan, LongRunsAreNotRepeatsShortOnesAre) {
  const Bytes text = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  for (uint32_t b = 0; b < 256; ++b)
    EXPECT_FALSE(wants_ranks(
        concat({slice(text, 0, 40000), Bytes(300000, uint8_t(b)), slice(text, 40000, 40000)}), 1024))
        << "run of " << b;
  Bytes runs;
  for (int i = 0; i < 1200; ++i) runs.insert(runs.end(), 500, uint8_t(i % 2 ? 'a' : 'b'));
  runs.resize(runs.size() - 7);  // no longer periodic
  EXPECT_TRUE(wants_ranks(runs, 1024));
}

}  // namespace
}  // namespace scrimp::test
