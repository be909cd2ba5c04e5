// The two-symbol move-to-front transform and the rank code.
#include "store/rank_code.h"

#include <gtest/gtest.h>

#include "entropy/bit_io.h"
#include "entropy/huffman.h"
#include "store/rank_scan.h"

#include <cstring>
#include <random>
#include <vector>

namespace scrimp {
namespace {

// The rank code these tests build and read.
RankCode test_code;

TEST(RankOf, WorkedExamples) {
  struct {
    uint8_t mtf0, mtf1, symbol, rank, after0, after1;
  } cases[] = {
      {5, 9, 5, 0, 5, 9},  // front: no change
      {5, 9, 9, 1, 9, 5},  // second: swap
      {5, 9, 0, 5, 0, 5},  // 0 borrows the front holder's value
      {5, 9, 1, 9, 1, 5},  // 1 borrows the second holder's value
      {1, 9, 0, 9, 0, 1},  // the front holder is 1 itself: take slot 1's holder
      {7, 0, 1, 7, 1, 7},  // the second holder is 0: take slot 0's holder
      {5, 9, 77, 77, 77, 5}, {0, 1, 2, 2, 2, 0},
  };
  for (auto c : cases) {
    RankState s{c.mtf0, c.mtf1};
    EXPECT_EQ(rank_of(s, c.symbol), c.rank) << int(c.mtf0) << "/" << int(c.mtf1) << " " << int(c.symbol);
    EXPECT_EQ(s.mtf0, c.after0);
    EXPECT_EQ(s.mtf1, c.after1);
  }
}

TEST(RankOf, SymbolOfInvertsItForEveryStateAndSymbol) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      if (a == b) continue;
      bool seen[256] = {};
      for (int c = 0; c < 256; ++c) {
        RankState fwd{uint8_t(a), uint8_t(b)};
        uint8_t r = rank_of(fwd, uint8_t(c));
        ASSERT_FALSE(seen[r]) << "state " << a << "/" << b << " rank " << int(r) << " twice";
        seen[r] = true;
        RankState inv{uint8_t(a), uint8_t(b)};
        ASSERT_EQ(symbol_of(inv, r), c) << "state " << a << "/" << b;
        ASSERT_EQ(inv.mtf0, fwd.mtf0);
        ASSERT_EQ(inv.mtf1, fwd.mtf1);
      }
    }
  }
}

TEST(RankOf, StreamsInvertAcrossResets) {
  std::mt19937 rng(17);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> bwt(5000);
    uint32_t counts[256] = {};
    for (uint8_t& c : bwt) {
      uint32_t v = rng();
      c = round % 2 ? uint8_t(v % 4) : uint8_t((v & 7) == 0 ? v >> 24 : (v >> 8) % 3);  // 0 and 1 often
      ++counts[c];
    }
    choose_front_symbols(test_code, counts);
    std::vector<uint8_t> ranks(bwt.size());
    RankState s{};
    for (size_t k = 0; k < bwt.size(); ++k) {
      if (k % kRankGroup == 0) rank_reset(s, test_code);
      ranks[k] = rank_of(s, bwt[k]);
    }
    // Decoding may start at any group.
    for (size_t start = 0; start < bwt.size(); start += kRankGroup * 7) {
      for (size_t k = start; k < bwt.size(); ++k) {
        if (k % kRankGroup == 0) rank_reset(s, test_code);
        ASSERT_EQ(symbol_of(s, ranks[k]), bwt[k]) << "round " << round << " index " << k;
      }
    }
  }
}

TEST(RankOf, RepeatedSymbol) {
  uint32_t counts[256] = {};
  counts[65] = 1000;
  counts[3] = 1;
  choose_front_symbols(test_code, counts);
  ASSERT_EQ(test_code.top, 65);
  RankState s{};
  for (int k = 0; k < 1000; ++k) {
    if (k % kRankGroup == 0) rank_reset(s, test_code);
    EXPECT_EQ(rank_of(s, 65), 0) << k;
  }
  // The second symbol repeated: rank 1 right after every reset, then 0.
  for (int k = 0; k < 1000; ++k) {
    if (k % kRankGroup == 0) rank_reset(s, test_code);
    EXPECT_EQ(rank_of(s, 3), k % kRankGroup == 0 ? 1 : 0) << k;
  }
}

TEST(RankCode, UnscaledCountsGiveTheirHuffmanCode) {
  std::mt19937 rng(2);
  uint32_t counts[256] = {};
  for (int r = 0; r < 256; ++r) counts[r] = r < 40 ? rng() % 300000 : rng() % 3;
  counts[0] = 4000000;
  RankCodeSize size = build_rank_code(test_code, counts);
  CodeTable direct;
  build_code_lengths(direct, counts, 31);
  EXPECT_EQ(std::memcmp(&direct, &test_code.table, sizeof direct), 0);
  EXPECT_EQ(std::memcmp(test_code.lengths, direct.length, 256), 0);
  EXPECT_EQ(size.bits, coded_bits(direct.length, counts));
  EXPECT_EQ(size.bytes, (size.bits + 7) / 8);
  // The decode table matches the code (rebuilding from the lengths, as the
  // decompressor does, gives the same tables).
  DecodeTable built = test_code.decode;
  CodeTable code = test_code.table;
  rank_code_from_lengths(test_code);
  EXPECT_EQ(std::memcmp(&built, &test_code.decode, sizeof built), 0);
  EXPECT_EQ(std::memcmp(&code, &test_code.table, sizeof code), 0);
}

// The tables rebuilt from lengths are kept for the same lengths again, and
// rebuilt after the compressor's build from counts or after other lengths
// (also lengths that are not a code, which leave the tables empty).
TEST(RankCode, RebuildFromLengthsAfterOtherBuilds) {
  uint32_t a[256] = {}, b[256] = {};
  for (int r = 0; r < 256; ++r) {
    a[r] = r < 20 ? 1000u - 40u * r : 0;
    b[r] = r < 5 ? 10u + r : 1;
  }
  build_rank_code(test_code, a);
  uint8_t lengths_a[256];
  std::memcpy(lengths_a, test_code.lengths, 256);
  CodeTable code_a = test_code.table;
  DecodeTable decode_a = test_code.decode;
  auto from_lengths_a = [&](const char* after) {
    std::memcpy(test_code.lengths, lengths_a, 256);
    ASSERT_TRUE(rank_code_from_lengths(test_code)) << after;
    EXPECT_EQ(std::memcmp(&code_a, &test_code.table, sizeof code_a), 0) << after;
    EXPECT_EQ(std::memcmp(&decode_a, &test_code.decode, sizeof decode_a), 0) << after;
  };
  from_lengths_a("first");
  from_lengths_a("the same lengths");
  build_rank_code(test_code, b);
  from_lengths_a("a build from other counts");
  build_rank_code(test_code, b);
  ASSERT_TRUE(rank_code_from_lengths(test_code));
  from_lengths_a("other lengths");
  std::memset(test_code.lengths, 1, 256);
  ASSERT_FALSE(rank_code_from_lengths(test_code));
  from_lengths_a("lengths that are not a code");
}

// The decompressor builds the scan table only when asked (compact storage):
// lengths rebuilt without it leave it unusable, the same lengths asked with
// it build it as the compressor's build does, and every window's first code
// in it is what decode_symbol reads from that window. Codes with only short
// lengths, with lengths past 8 bits (decoded beyond the 8-bit prefix) and
// past the 12-bit window, and a single code, which never has a scan table.
TEST(RankCode, ScanTableFromLengthsOnlyWhenAsked) {
  std::mt19937 rng(7);
  struct Shape {
    const char* name;
    uint32_t ranks;   // ranks with a count
    uint32_t spread;  // counts fall by this factor per rank, in percent
  } shapes[] = {{"four ranks", 4, 90},
                {"40 ranks", 40, 80},
                {"200 skewed ranks", 200, 93},
                {"256 flat ranks", 256, 100},
                {"one rank", 1, 100}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    uint32_t counts[256] = {};
    double c = 1e6;
    for (uint32_t r = 0; r < shape.ranks; ++r, c = c * shape.spread / 100)
      counts[r] = uint32_t(c) + 1 + rng() % 3;
    build_rank_code(test_code, counts);
    const RankScanTable expected = test_code.scan;
    ASSERT_EQ(expected.usable, shape.ranks > 1);  // a single code of length 1 is not complete
    uint8_t lengths[256];
    std::memcpy(lengths, test_code.lengths, 256);

    std::memset(&test_code.scan, 0xA5, sizeof test_code.scan);
    ASSERT_TRUE(rank_code_from_lengths(test_code, false));
    EXPECT_FALSE(test_code.scan.usable);
    std::memcpy(test_code.lengths, lengths, 256);
    ASSERT_TRUE(rank_code_from_lengths(test_code, true));
    ASSERT_EQ(test_code.scan.usable, expected.usable);
    if (!expected.usable) continue;
    EXPECT_EQ(std::memcmp(test_code.scan.entry, expected.entry, sizeof expected.entry), 0);
    EXPECT_EQ(std::memcmp(test_code.scan.track, expected.track, sizeof expected.track), 0);

    for (uint32_t w = 0; w < (1u << kScanWindow); ++w) {
      uint8_t bytes[8] = {uint8_t(w >> (kScanWindow - 8)), uint8_t(w << (16 - kScanWindow))};
      BitReader reader;
      bit_reader_seek(reader, bytes, bytes + sizeof bytes, 0);
      uint8_t rank = decode_symbol(reader, test_code.decode);
      uint32_t bits = uint32_t(bit_position(reader));
      uint32_t e = test_code.scan.entry[w];
      uint32_t len = (e >> 16) & 31;
      if (bits <= kScanWindow) {
        ASSERT_EQ(len, bits) << "window " << w;
        ASSERT_EQ(uint8_t(e >> 24), rank) << "window " << w;
      } else {
        ASSERT_EQ(len, 0u) << "window " << w;
      }
    }
  }
}

// Every entry of the scan table against the codes of its window read one by
// one with decode_symbol: the run of ranks 0 and 1 (its length, bits, the
// codes that emit the run's front symbol, the swap) and, for the track,
// the codes up to a third of rank >= 2, c's place after them from each
// start and its hits, and the ranks >= 2 met. Codes where ranks 0 and 1
// are short, where only ranks >= 2 fill the window, and where the codes
// are long.
TEST(RankCode, ScanTableEntriesFollowTheCodesOfTheirWindow) {
  struct Shape {
    const char* name;
    std::vector<uint32_t> counts;
  } shapes[] = {{"ranks 0 and 1 short", {1000, 500, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
                {"rank 1 first", {300, 1000, 100, 90, 1}},
                {"four flat ranks", {5, 5, 5, 5}},
                {"ranks >= 2 short", {1, 1, 100, 90, 80, 70, 60, 50}},
                {"long codes", {}}};
  for (uint32_t r = 0; r < 256; ++r) shapes[4].counts.push_back(1 + (r * 7919) % 61);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    uint32_t counts[256] = {};
    for (size_t r = 0; r < shape.counts.size(); ++r) counts[r] = shape.counts[r];
    build_rank_code(test_code, counts);
    ASSERT_TRUE(test_code.scan.usable);
    for (uint32_t w = 0; w < (1u << kScanWindow); ++w) {
      // The ranks and lengths of the codes wholly inside the window.
      std::vector<std::pair<uint8_t, uint32_t>> codes;
      for (uint32_t pos = 0;;) {
        uint32_t tail = (w << pos) & ((1u << kScanWindow) - 1);
        uint8_t bytes[8] = {uint8_t(tail >> (kScanWindow - 8)), uint8_t(tail << (16 - kScanWindow))};
        BitReader reader;
        bit_reader_seek(reader, bytes, bytes + sizeof bytes, 0);
        uint8_t rank = decode_symbol(reader, test_code.decode);
        uint32_t bits = uint32_t(bit_position(reader));
        if (pos + bits > kScanWindow) break;
        codes.push_back({rank, bits});
        pos += bits;
      }
      uint32_t run = 0, run_bits = 0, front = 0, swapped = 0;
      for (auto [rank, bits] : codes) {
        if (rank > 1) break;
        front += (rank == 0) != (swapped != 0);
        swapped ^= rank;
        ++run;
        run_bits += bits;
      }
      const uint32_t e = test_code.scan.entry[w];
      ASSERT_EQ(e & 0x1FFF, run | run_bits << 4 | front << 8 | swapped << 12) << "window " << w;

      uint32_t taken = 0, taken_bits = 0, literals = 0;
      uint8_t literal[2] = {0, 0};
      for (auto [rank, bits] : codes) {
        if (rank >= 2 && literals == 2) break;
        if (rank >= 2) literal[literals++] = rank;
        ++taken;
        taken_bits += bits;
      }
      const uint64_t t = test_code.scan.track[w];
      ASSERT_EQ(t & 255, taken | taken_bits << 4) << "window " << w;
      ASSERT_EQ(uint8_t(t >> 32), literal[0]) << "window " << w;
      ASSERT_EQ(uint8_t(t >> 40), literal[1]) << "window " << w;
      ASSERT_EQ(t >> 48, uint64_t(e >> 16)) << "window " << w;
      for (uint32_t start = 0; start < 3; ++start) {
        // A c >= 2 that none of the taken codes names (the entry is not
        // taken for one that does).
        uint8_t c = 2;
        while (c == literal[0] || c == literal[1]) ++c;
        uint32_t place = start, hits = 0;
        for (uint32_t i = 0; i < taken; ++i) hits += place_step(place, codes[i].first, c);
        ASSERT_EQ((t >> (8 + 6 * start)) & 63, place | hits << 2) << "window " << w << " start " << start;
      }
    }
  }
}

TEST(RankCode, RankZeroIsScaledApart) {
  // Ranks 1.. are halved once to fit 2^22 - 1 before rank 0 rejoins them:
  // weights 5M, 2.5M, 2M, 2M give lengths 1, 2, 3, 3 (one common scaling
  // would keep 5M, 5M, 4M, 4M and give four 2-bit codes).
  uint32_t counts[256] = {};
  counts[0] = 5000000;
  counts[1] = 5000000;
  counts[2] = 4000000;
  counts[3] = 4000000;
  RankCodeSize size = build_rank_code(test_code, counts);
  EXPECT_EQ(test_code.lengths[0], 1);
  EXPECT_EQ(test_code.lengths[1], 2);
  EXPECT_EQ(test_code.lengths[2], 3);
  EXPECT_EQ(test_code.lengths[3], 3);
  EXPECT_EQ(size.bits, 5000000u * 1 + 5000000u * 2 + 8000000u * 3);  // from the unscaled counts
  EXPECT_EQ(size.bytes, 4875000u);

  // Counts far beyond 2^24 in total still give lengths within 31.
  for (int r = 0; r < 256; ++r) counts[r] = r == 0 ? 4000000000u : (r < 40 ? 60000000u >> (r / 2) : 1) | 1;
  size = build_rank_code(test_code, counts);
  for (int r = 0; r < 256; ++r) {
    EXPECT_GE(test_code.lengths[r], 1);
    EXPECT_LE(test_code.lengths[r], 31);
  }
  EXPECT_EQ(size.bits, coded_bits(test_code.lengths, counts));
}

}  // namespace
}  // namespace scrimp
