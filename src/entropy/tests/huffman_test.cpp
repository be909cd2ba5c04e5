// Bit writer and reader, canonical Huffman construction and symbol decoding.
#include "entropy/huffman.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <queue>
#include <random>
#include <vector>

#include "entropy/bit_io.h"

namespace scrimp {
namespace {

// Bits as a string of '0'/'1', MSB-first over the bytes.
std::string bit_string(const uint8_t* p, size_t bits) {
  std::string s;
  for (size_t i = 0; i < bits; ++i) s += (p[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

std::string value_bits(uint32_t value, uint32_t n) {
  std::string s;
  for (int i = int(n) - 1; i >= 0; --i) s += (value >> i) & 1 ? '1' : '0';
  return s;
}

// Kraft sum scaled by 2^40; exactly 2^40 for a complete code.
uint64_t kraft(const uint8_t* lengths) {
  uint64_t sum = 0;
  for (int s = 0; s < 256; ++s)
    if (lengths[s]) sum += uint64_t(1) << (40 - lengths[s]);
  return sum;
}
constexpr uint64_t kComplete = uint64_t(1) << 40;

TEST(BitWriter, WritesMsbFirstInBigEndianWords) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(4096, 0xEE);
  BitWriter w;
  bit_writer_init(w, buf.data(), buf.data() + buf.size());
  std::string expect;
  for (int i = 0; i < 2000; ++i) {
    uint32_t n = 1 + rng() % 31;
    uint32_t v = rng() & ((1u << n) - 1);
    put_bits(w, v, n);
    expect += value_bits(v, n);
    ASSERT_EQ(bit_position(w), expect.size());
  }
  BitWriter copy = w;  // flushing a copy leaves the writer able to go on
  flush_bits(copy);
  EXPECT_EQ(copy.count, 0u);
  EXPECT_EQ(size_t(copy.cur - buf.data()), (expect.size() + 7) / 8);
  std::string got = bit_string(buf.data(), (expect.size() + 7) / 8 * 8);
  EXPECT_EQ(got.substr(0, expect.size()), expect);
  EXPECT_EQ(got.substr(expect.size()), std::string(got.size() - expect.size(), '0'));
  put_bits(w, 5, 3);
  flush_bits(w);
  EXPECT_EQ(bit_string(buf.data(), expect.size() + 3), expect + "101");
}

TEST(BitWriter, FlushOfThirteenBitsWritesTwoBytes) {
  uint8_t buf[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  BitWriter w;
  bit_writer_init(w, buf, buf + 4);
  put_bits(w, 0x1ABD, 13);  // 1101010111101
  flush_bits(w);
  EXPECT_EQ(w.count, 0u);
  EXPECT_EQ(w.cur, buf + 2);
  EXPECT_EQ(buf[0], 0xD5);
  EXPECT_EQ(buf[1], 0xE8);  // 5 data bits 11101, then 000
  EXPECT_EQ(buf[2], 0xAA);
}

TEST(BitWriter, NeverStoresAtOrPastEnd) {
  for (size_t limit = 0; limit <= 9; ++limit) {
    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    BitWriter w;
    bit_writer_init(w, buf, buf + limit);
    for (int i = 0; i < 40; ++i) put_bits(w, 0x5A5A5A5 & ((1u << 27) - 1), 27);
    flush_bits(w);
    EXPECT_LE(w.cur, buf + limit);
    for (size_t i = limit; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 0xEE) << "limit " << limit;
  }
}

TEST(BitReader, ReadsZerosAtAndPastEndAndSeeks) {
  const uint8_t data[3] = {0xF0, 0x0F, 0xFF};
  BitReader r;
  bit_reader_seek(r, data, data + 3, 0);
  EXPECT_EQ(get_bits(r, 12), 0xF00u);
  EXPECT_EQ(get_bits(r, 20), 0xFFF00u);  // 12 data bits, then zeros
  EXPECT_EQ(get_bits(r, 24), 0u);
  for (uint64_t bit = 0; bit < 40; ++bit) {
    bit_reader_seek(r, data, data + 3, bit);
    EXPECT_EQ(bit_position(r), bit);
    std::string all = bit_string(data, 24) + std::string(40, '0');
    EXPECT_EQ(value_bits(get_bits(r, 9), 9), all.substr(bit, 9)) << bit;
  }
}

TEST(ShellSort, SortsAroundEveryGap) {
  std::mt19937 rng(3);
  for (uint32_t n : {0u, 1u, 2u, 5u, 6u, 7u, 23u, 24u, 71u, 72u, 73u, 256u}) {
    for (int pattern = 0; pattern < 3; ++pattern) {
      std::vector<uint32_t> keys(n);
      for (uint32_t i = 0; i < n; ++i)
        keys[i] = pattern == 0 ? rng() : pattern == 1 ? n - i : uint32_t(rng() % 3) * 0x7FFFFFFFu;
      if (n) keys[0] = 0xFFFFFFFFu;  // compares unsigned
      std::vector<uint32_t> expect = keys;
      std::sort(expect.begin(), expect.end());
      shell_sort(keys.data(), n);
      EXPECT_EQ(keys, expect) << "n " << n << " pattern " << pattern;
    }
  }
}

TEST(OrderByLength, LongestFirstThenLargerSymbol) {
  uint8_t lengths[256] = {};
  lengths[3] = 2;
  lengths[9] = 5;
  lengths[4] = 2;
  lengths[200] = 1;
  lengths[0] = 5;
  uint8_t list[5] = {200, 0, 3, 9, 4};
  order_by_length(lengths, list, 5);
  EXPECT_EQ(std::vector<uint8_t>(list, list + 5), (std::vector<uint8_t>{9, 0, 4, 3, 200}));
}

struct LengthCase {
  const char* name;
  std::vector<std::pair<int, uint32_t>> counts;  // symbol, count
  uint32_t coded;
  std::vector<std::tuple<int, int, int>> expect;  // symbol, length, code
};

TEST(BuildCodeLengths, EdgeCases) {
  const LengthCase cases[] = {
      {"none", {}, 0, {{0, 0, 0}, {255, 0, 0}}},
      {"one symbol", {{77, 5}}, 1, {{77, 1, 0}, {76, 0, 0}}},
      {"two symbols", {{3, 10}, {200, 1}}, 2, {{3, 1, 1}, {200, 1, 0}}},
      {"three symbols", {{1, 1}, {2, 1}, {3, 2}}, 3, {{3, 1, 1}, {2, 2, 0}, {1, 2, 1}}},
  };
  for (const LengthCase& c : cases) {
    uint32_t counts[256] = {};
    for (auto [s, n] : c.counts) counts[s] = n;
    CodeTable t;
    std::memset(&t, 0x55, sizeof t);
    EXPECT_EQ(build_code_lengths(t, counts, 31), c.coded) << c.name;
    for (auto [s, len, code] : c.expect) {
      EXPECT_EQ(t.length[s], len) << c.name << " symbol " << s;
      EXPECT_EQ(t.code[s], code) << c.name << " symbol " << s;
    }
  }
}

TEST(BuildCodeLengths, AllEqualCountsGiveEightBitCodesInReverse) {
  uint32_t counts[256];
  std::fill(counts, counts + 256, 1000);
  CodeTable t;
  EXPECT_EQ(build_code_lengths(t, counts, 31), 256u);
  for (int s = 0; s < 256; ++s) {
    EXPECT_EQ(t.length[s], 8);
    EXPECT_EQ(t.code[s], 255 - s);
  }
}

// Cost in bits of an optimal (unlimited) Huffman code, by the textbook heap
// construction: the sum of all merged weights.
uint64_t optimal_cost(const uint32_t* counts) {
  std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> heap;
  for (int s = 0; s < 256; ++s)
    if (counts[s]) heap.push(counts[s]);
  if (heap.size() == 1) return heap.top();
  uint64_t cost = 0;
  while (heap.size() > 1) {
    uint64_t a = heap.top();
    heap.pop();
    uint64_t b = heap.top();
    heap.pop();
    cost += a + b;
    heap.push(a + b);
  }
  return cost;
}

TEST(BuildCodeLengths, IsOptimalAndCompleteOnRandomCounts) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    uint32_t counts[256] = {};
    int used = 2 + rng() % 255;
    int spread = round % 3;
    for (int i = 0; i < used; ++i) {
      uint32_t c = spread == 0 ? 1 + rng() % 10 : spread == 1 ? 1 + rng() % 100000 : 1u << (rng() % 20);
      counts[rng() % 256] = c;
    }
    CodeTable t;
    build_code_lengths(t, counts, 31);
    EXPECT_EQ(coded_bits(t.length, counts), optimal_cost(counts)) << round;
    EXPECT_EQ(kraft(t.length), kComplete) << round;
  }
}

TEST(BuildCodeLengths, FibonacciCountsAreLimited) {
  // 36 Fibonacci counts: the optimal code has lengths 1..35 with 35 twice.
  uint32_t fib[36];
  fib[0] = fib[1] = 1;
  for (int i = 2; i < 36; ++i) fib[i] = fib[i - 1] + fib[i - 2];
  for (uint32_t limit : {35u, 31u, 20u, 12u}) {
    uint32_t counts[256] = {};
    for (int i = 0; i < 36; ++i) counts[i * 7] = fib[i];
    CodeTable t;
    EXPECT_EQ(build_code_lengths(t, counts, limit), 36u);
    uint32_t longest = *std::max_element(t.length, t.length + 256);
    EXPECT_LE(longest, limit);
    EXPECT_EQ(kraft(t.length), kComplete);
    for (int i = 1; i < 36; ++i) EXPECT_LE(t.length[i * 7], t.length[(i - 1) * 7]);
    if (limit == 35) {
      EXPECT_EQ(t.length[0], 35);
      for (int i = 1; i < 36; ++i) EXPECT_EQ(t.length[i * 7], 36 - i);
    } else {
      // One pass divides by 2^(35 - limit), rounding up; the result is an
      // optimal code for those counts when it meets the limit.
      uint32_t halved[256] = {};
      uint32_t s = 35 - limit;
      for (int i = 0; i < 36; ++i) halved[i * 7] = (fib[i] + (1u << s) - 1) >> s;
      if (limit == 31) {
        EXPECT_EQ(coded_bits(t.length, halved), optimal_cost(halved));
      }
    }
  }
}

// A complete 256-symbol code with lengths 1..23, 30 and 31, spread over the
// symbols in a shuffled order.
void long_code_lengths(uint8_t* lengths) {
  std::vector<uint8_t> l;
  for (int i = 1; i <= 23; ++i) l.push_back(uint8_t(i));
  l.insert(l.end(), 23, 30);
  l.insert(l.end(), 210, 31);
  std::mt19937 rng(5);
  std::shuffle(l.begin(), l.end(), rng);
  std::copy(l.begin(), l.end(), lengths);
}

TEST(AssignCodes, LongCodesStayBelow256AndStartWithZeros) {
  uint8_t lengths[256];
  long_code_lengths(lengths);
  ASSERT_EQ(kraft(lengths), kComplete);
  CodeTable t;
  assign_codes(t, lengths, 256);
  // Every code value fits a byte by construction; the table stores it.
  for (int s = 0; s < 256; ++s) EXPECT_EQ(t.length[s], lengths[s]);
  int s20 = -1;
  for (int s = 0; s < 256; ++s)
    if (lengths[s] == 20) s20 = s;
  ASSERT_GE(s20, 0);
  uint8_t buf[8] = {};
  BitWriter w;
  bit_writer_init(w, buf, buf + 8);
  put_bits(w, t.code[s20], 20);
  flush_bits(w);
  EXPECT_EQ(bit_string(buf, 20), std::string(12, '0') + value_bits(t.code[s20], 8));
  // Prefix-free: no code is a prefix of another.
  std::vector<std::string> codes;
  for (int s = 0; s < 256; ++s) codes.push_back(value_bits(t.code[s], t.length[s]));
  std::sort(codes.begin(), codes.end());
  for (size_t i = 1; i < codes.size(); ++i)
    EXPECT_NE(codes[i].compare(0, codes[i - 1].size(), codes[i - 1]), 0) << codes[i];
}

// Writes `filler` random bits, then the given symbols, and checks that
// decoding returns them with the reader at the right bit after each.
void check_decodes(const CodeTable& t, const DecodeTable& d, const std::vector<uint8_t>& symbols,
                   uint32_t filler) {
  std::vector<uint8_t> buf(symbols.size() * 4 + 64, 0);
  BitWriter w;
  bit_writer_init(w, buf.data(), buf.data() + buf.size());
  std::mt19937 rng(filler);
  for (uint32_t left = filler; left;) {
    uint32_t n = std::min(left, 17u);
    put_bits(w, rng() & ((1u << n) - 1), n);
    left -= n;
  }
  for (uint8_t s : symbols) put_bits(w, t.code[s], t.length[s]);
  uint64_t written = bit_position(w);
  flush_bits(w);
  // Decode from a copy of exactly the written bytes: long codes near the
  // end load words that would run past it (address sanitizer builds check
  // that nothing there is touched).
  std::vector<uint8_t> exact(buf.data(), w.cur);
  // The prefix-entry lookup reads the same codes in lockstep.
  ContextDecodeTable prefix;
  build_context_table(prefix, d);
  BitReader r, rp;
  bit_reader_seek(r, exact.data(), exact.data() + exact.size(), filler);
  bit_reader_seek(rp, exact.data(), exact.data() + exact.size(), filler);
  uint64_t pos = filler;
  for (size_t i = 0; i < symbols.size(); ++i) {
    uint8_t got = decode_symbol(r, d);
    uint8_t got_prefix = decode_symbol(rp, prefix);
    pos += t.length[symbols[i]];
    ASSERT_EQ(got, symbols[i]) << "filler " << filler << " index " << i;
    ASSERT_EQ(bit_position(r), pos) << "filler " << filler << " index " << i;
    ASSERT_EQ(got_prefix, got) << "filler " << filler << " index " << i;
    ASSERT_EQ(bit_position(rp), pos) << "filler " << filler << " index " << i;
  }
  EXPECT_EQ(pos, written);
}

TEST(DecodeSymbol, EveryCodeOfLengthsOneTo31AtEveryAlignment) {
  uint8_t lengths[256];
  long_code_lengths(lengths);
  CodeTable t;
  assign_codes(t, lengths, 256);
  DecodeTable d;
  build_decode_table(d, lengths, 256);
  std::vector<uint8_t> all(256);
  for (int s = 0; s < 256; ++s) all[s] = uint8_t(s);
  std::mt19937 rng(9);
  // Each symbol alone after every filler length, so each code starts at
  // every alignment against the reader's byte and word loads...
  for (uint32_t filler = 0; filler < 64; ++filler)
    for (int s = 0; s < 256; ++s) check_decodes(t, d, {uint8_t(s), uint8_t(s)}, filler);
  // ...and long runs that mix short and long codes, so long codes meet the
  // accumulator in every fill state.
  for (uint32_t filler = 0; filler < 40; ++filler) {
    std::vector<uint8_t> seq;
    for (int rep = 0; rep < 8; ++rep) {
      std::shuffle(all.begin(), all.end(), rng);
      seq.insert(seq.end(), all.begin(), all.end());
    }
    check_decodes(t, d, seq, filler);
  }
}

TEST(DecodeSymbol, BuiltCodesRoundTrip) {
  // Codes from real distributions: one symbol, two symbols, all equal, skewed.
  std::mt19937 rng(21);
  std::vector<std::vector<uint32_t>> dists;
  dists.push_back(std::vector<uint32_t>(256, 0));
  dists.back()[42] = 9;
  dists.push_back(std::vector<uint32_t>(256, 0));
  dists.back()[0] = 1;
  dists.back()[255] = 1000;
  dists.push_back(std::vector<uint32_t>(256, 7));
  std::vector<uint32_t> skew(256, 0);
  for (int s = 0; s < 200; ++s) skew[s] = 1 + (1u << (rng() % 23));
  dists.push_back(skew);
  for (const auto& counts : dists) {
    CodeTable t;
    build_code_lengths(t, counts.data(), 31);
    DecodeTable d;
    build_decode_table(d, t.length, 256);
    CodeTable again;
    assign_codes(again, t.length, 256);
    EXPECT_EQ(std::memcmp(&again, &t, sizeof t), 0);  // lengths alone fix the codes
    std::vector<uint8_t> seq;
    for (int i = 0; i < 3000; ++i) {
      int s;
      do s = rng() % 256;
      while (!counts[s]);
      seq.push_back(uint8_t(s));
    }
    for (uint32_t filler : {0u, 3u, 13u}) check_decodes(t, d, seq, filler);
  }
}

TEST(ScaleCounts, HalvesRoundingUpUntilWithinLimit) {
  uint32_t counts[256] = {};
  counts[0] = 3;
  counts[1] = 1;
  counts[2] = 2;
  uint32_t same[256];
  std::memcpy(same, counts, sizeof counts);
  scale_counts(same, 3);
  EXPECT_EQ(std::memcmp(same, counts, sizeof counts), 0);
  scale_counts(counts, 2);
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 1u);
  EXPECT_EQ(counts[2], 1u);
  EXPECT_EQ(counts[3], 0u);
  counts[9] = 1000;
  scale_counts(counts, 100);  // 1000 -> 500 -> 250 -> 125 -> 63
  EXPECT_EQ(counts[9], 63u);
  EXPECT_EQ(counts[1], 1u);
}

TEST(FindTopTwo, TiesKeepTheSmallerSymbol) {
  struct Case {
    std::vector<std::pair<int, uint32_t>> counts;
    int top, second;
  } cases[] = {
      {{}, 0, 1},                            // all equal
      {{{1, 5}}, 1, 0},                      // 1 beats 0
      {{{5, 10}, {9, 10}}, 5, 9},            // tie for the top
      {{{3, 4}, {7, 9}, {200, 9}}, 7, 200},  // later symbol equal to top becomes second
      {{{3, 9}, {7, 4}, {8, 4}}, 3, 7},      // tie for second
      {{{255, 2}, {0, 1}}, 255, 0},          // top at the end
  };
  for (const Case& c : cases) {
    uint32_t counts[256] = {};
    for (auto [s, n] : c.counts) counts[s] = n;
    uint8_t top = 0, second = 0;
    find_top_two(counts, top, second);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(second, c.second);
  }
}

}  // namespace
}  // namespace scrimp
