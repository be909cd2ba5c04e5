#include "driver/file_layout.h"
#include "testing/fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace scrimp {
namespace {

// A scratch file with a ByteStream over it.
struct LayoutFile : ::testing::Test {
  std::FILE* file = nullptr;
  ByteStream stream{&file};
  void SetUp() override { reset(); }
  void TearDown() override { std::fclose(file); }
  void reset(const std::vector<uint8_t>& bytes = {}) {
    if (file) std::fclose(file);
    file = std::tmpfile();
    stream.past_end = 0;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::rewind(file);
  }
  void rewind() {
    std::fflush(file);
    std::rewind(file);
    stream.past_end = 0;
  }
};

struct HeaderCase {
  uint32_t length, space;
  std::vector<uint8_t> bytes;
};

TEST_F(LayoutFile, HeaderWorkedExamples) {
  const HeaderCase cases[] = {
      {1, 0, {0x00}},
      {2, 5, {0x45}},
      {3, 0, {0x80, 0x00}},
      {100000, 40, {0xE8, 0xCE, 0x85, 0x02}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.length);
    uint8_t out[kHeaderBufferBytes];
    int n = encode_header_value(header_value(c.length, c.space), out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);

    reset(c.bytes);
    Header h;
    ASSERT_EQ(read_header(stream, h), HEADER_OK);
    EXPECT_EQ(h.symbol_count, c.length);
    EXPECT_EQ(h.space_code, c.space);
    EXPECT_EQ(h.bytes, n);
  }
  EXPECT_EQ(header_value(100000, 40), 6399976u);
}

// Every length and space code round-trips, the largest in 6 bytes; a header
// ending at the end of the file is complete.
TEST_F(LayoutFile, HeaderRoundTripsAtTheLimits) {
  std::mt19937 rng(9);
  std::vector<std::pair<uint32_t, uint32_t>> values = {
      {1, 63}, {2, 0}, {kMaxSymbolCount, 63}, {kMaxSymbolCount, 0}, {1u << 30, 17}};
  for (int i = 0; i < 2000; ++i) values.push_back({1 + rng() % kMaxSymbolCount, rng() % 64});
  for (auto [length, space] : values) {
    reset();
    int n = write_header_value(stream, header_value(length, space));
    EXPECT_LE(n, kMaxHeaderBytes);
    rewind();
    Header h;
    ASSERT_EQ(read_header(stream, h), HEADER_OK) << length;
    EXPECT_EQ(h.symbol_count, length);
    EXPECT_EQ(h.space_code, space);
    EXPECT_EQ(h.bytes, n);
  }
  uint8_t out[kHeaderBufferBytes];
  EXPECT_EQ(encode_header_value(header_value(kMaxSymbolCount, 63), out), 6);
}

// Damaged headers are reported, never read with a shift of 64 or more.
TEST_F(LayoutFile, DamagedHeaders) {
  const struct {
    std::vector<uint8_t> bytes;
    HeaderStatus status;
  } cases[] = {
      {{}, HEADER_TRUNCATED},
      {{0x80}, HEADER_TRUNCATED},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, HEADER_TRUNCATED},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, HEADER_TOO_LONG},
      {std::vector<uint8_t>(20, 0xFF), HEADER_TOO_LONG},
      // 6 bytes, complete, but L = 2^31 or more.
      {{0xC0, 0xFE, 0xFE, 0xFE, 0xFE, 0x0F}, HEADER_TOO_LARGE},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, HEADER_TOO_LARGE},
  };
  for (const auto& c : cases) {
    reset(c.bytes);
    Header h;
    EXPECT_EQ(read_header(stream, h), c.status) << c.bytes.size();
    EXPECT_LE(std::ftell(file), kMaxHeaderBytes);
  }
  // The first value past the largest valid one.
  reset();
  write_header_value(stream, header_value(kMaxSymbolCount, 63) + 1);
  rewind();
  Header h;
  EXPECT_EQ(read_header(stream, h), HEADER_TOO_LARGE);
  EXPECT_EQ(h.symbol_count, uint64_t(1) << 31);
}

// Codes with enc(), flushes, then decodes with dec() from the same file.
template <typename Enc, typename Dec>
void round_trip(LayoutFile& f, Enc enc, Dec dec) {
  f.reset();
  RangeCoder rc;
  start_encoding(rc, f.stream);
  enc(rc);
  flush(rc);
  f.rewind();
  start_decoding(rc, f.stream);
  dec(rc);
}

TEST_F(LayoutFile, PrimaryIndexBisection) {
  const uint32_t lengths[] = {1, 2, 3, 7, 8, 9, 1000, 1u << 20, kMaxSymbolCount};
  for (uint32_t length : lengths) {
    std::vector<uint32_t> primaries = {0, length - 1, length / 2, length / 3};
    for (uint32_t p : primaries) {
      round_trip(
          *this, [&](RangeCoder& rc) { encode_primary_index(rc, p, length); },
          [&](RangeCoder& rc) { EXPECT_EQ(decode_primary_index(rc, length), p) << length; });
    }
  }
  // L = 1 codes nothing: the flush byte alone.
  round_trip(
      *this, [&](RangeCoder& rc) { encode_primary_index(rc, 0, 1); }, [](RangeCoder&) {});
  EXPECT_EQ(file_length(file), 1);
}

// The coded bytes of fn() and of the plain bit sequence bits (each with p = 2048).
template <typename Fn>
void expect_same_stream(Fn fn, const std::vector<int>& bits) {
  std::FILE* a = std::tmpfile();
  std::FILE* b = std::tmpfile();
  ByteStream sa{&a}, sb{&b};
  RangeCoder ra, rb;
  start_encoding(ra, sa);
  start_encoding(rb, sb);
  fn(ra);
  for (int bit : bits) encode_bit(rb, bit, kHalf);
  flush(ra);
  flush(rb);
  EXPECT_EQ(file_length(a), file_length(b));
  std::rewind(a);
  std::rewind(b);
  for (int ca, cb; (ca = std::fgetc(a)) != EOF;) {
    cb = std::fgetc(b);
    ASSERT_EQ(ca, cb);
  }
  std::fclose(a);
  std::fclose(b);
}

// For L = 2^k the bisection codes exactly k bits: the bits of P from the top,
// inverted (a 1 chooses the lower half).
TEST(PrimaryIndex, PowerOfTwoLengthCodesExactlyKBits) {
  for (uint32_t k : {1u, 5u, 16u, 30u}) {
    uint32_t p = 0x2A5A5A5Au & ((1u << k) - 1);
    std::vector<int> bits;
    for (uint32_t j = k; j-- > 0;) bits.push_back(!((p >> j) & 1));
    expect_same_stream([&](RangeCoder& rc) { encode_primary_index(rc, p, 1u << k); }, bits);
  }
}

TEST_F(LayoutFile, NumbersRoundTripWithSharedAdaptiveState) {
  std::mt19937 rng(4);
  std::vector<std::pair<uint32_t, uint32_t>> numbers;  // value, limit
  for (uint32_t limit = 0; limit < 32; ++limit) {
    uint32_t top = limit == 31 ? ~0u : (2u << limit) - 1;  // largest value with log2 <= limit
    for (uint32_t v : {0u, 1u, top, top / 2 + 1})
      if (floor_log2(v) <= limit) numbers.push_back({v, limit});
  }
  for (int i = 0; i < 3000; ++i) {
    uint32_t limit = rng() % 32;
    uint32_t v = rng() >> (31 - limit);  // log2 <= limit
    numbers.push_back({v, limit});
  }
  round_trip(
      *this,
      [&](RangeCoder& rc) {
        NumberCoder s;
        number_coder_reset(s);
        for (auto [v, limit] : numbers) {
          s.limit = limit;
          encode_number(rc, s, v);
        }
      },
      [&](RangeCoder& rc) {
        NumberCoder s;
        number_coder_reset(s);
        for (auto [v, limit] : numbers) {
          s.limit = limit;
          ASSERT_EQ(decode_number(rc, s), v) << limit;
        }
      });
}

TEST(NumberCoder, PrefixProbabilitiesAdapt) {
  // Coding 5 (log2 = 2) with limit 4: prefix bits 1, 1, 0, then 2 plain bits.
  std::FILE* f = std::tmpfile();
  ByteStream s{&f};
  RangeCoder rc;
  start_encoding(rc, s);
  NumberCoder state;
  number_coder_reset(state);
  state.limit = 4;
  encode_number(rc, state, 5);
  EXPECT_EQ(state.probs[0], 32768 + ((32768 + 8) >> 4));
  EXPECT_EQ(state.probs[1], 32768 + ((32768 + 8) >> 4));
  EXPECT_EQ(state.probs[2], 32768 + ((-32768 + 8) >> 4));  // flooring shift
  EXPECT_EQ(state.probs[3], 32768);
  // Long runs keep the 16-bit probabilities in range.
  for (int i = 0; i < 2000; ++i) encode_number(rc, state, i % 2 ? 31 : 0);
  for (int j = 0; j < 4; ++j) {
    EXPECT_GE(state.probs[j] >> 4, 0);
    EXPECT_LE(state.probs[j] >> 4, 4095);
  }
  std::fclose(f);
}

std::vector<uint32_t> histogram(const std::string& bytes) {
  std::vector<uint32_t> f(256, 0);
  for (unsigned char c : bytes) ++f[c];
  return f;
}

TEST_F(LayoutFile, SymbolCountsRoundTrip) {
  std::mt19937 rng(7);
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string skewed;
  for (int i = 0; i < 5000; ++i) skewed.push_back(static_cast<char>(rng() % 7 == 0 ? rng() : 'e'));
  const std::string inputs[] = {"A",
                                std::string(1, '\xFF'),
                                std::string(1, '\0'),
                                "ab",
                                std::string(4096, 'x'),
                                std::string(4095, '\xFE'),
                                all,
                                skewed};
  for (const std::string& input : inputs) {
    std::vector<uint32_t> f = histogram(input);
    uint32_t length = static_cast<uint32_t>(input.size());
    round_trip(
        *this, [&](RangeCoder& rc) { encode_symbol_counts(rc, f.data(), length); },
        [&](RangeCoder& rc) {
          uint32_t got[256];
          ASSERT_EQ(decode_symbol_counts(rc, length, got), COUNTS_OK);
          EXPECT_EQ(std::vector<uint32_t>(got, got + 256), f) << input.size();
        });
  }
}

// A one-byte input of value b codes F[0..b] (F[0..254] for b = 255), each
// with limit 0: no prefix, one plain bit apiece.
TEST(SymbolCounts, OneByteInputCodesOnePlainBitPerCount) {
  for (int b : {0, 100, 254, 255}) {
    std::vector<uint32_t> f(256, 0);
    f[b] = 1;
    std::vector<int> bits(std::min(b + 1, 255), 0);
    if (b < 255) bits[b] = 1;
    expect_same_stream([&](RangeCoder& rc) { encode_symbol_counts(rc, f.data(), 1); }, bits);
  }
}

TEST_F(LayoutFile, CountsAddingUpToMoreThanTheLengthAreRejected) {
  // Counts that only a damaged file carries: F[0] = 6 of L = 5 (limit 2 allows up to 7).
  std::vector<uint32_t> f(256, 0);
  f[0] = 6;
  round_trip(
      *this, [&](RangeCoder& rc) { encode_symbol_counts(rc, f.data(), 5); },
      [&](RangeCoder& rc) {
        uint32_t got[256];
        EXPECT_EQ(decode_symbol_counts(rc, 5, got), COUNTS_TOO_LARGE);
      });
  // Random streams decoded as counts either add up to L exactly or are rejected.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<uint8_t> noise(64);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    reset(noise);
    RangeCoder rc;
    start_decoding(rc, stream);
    uint32_t length = 1 + rng() % 100000;
    uint32_t got[256];
    if (decode_symbol_counts(rc, length, got) == COUNTS_OK) {
      uint64_t sum = 0;
      for (uint32_t c : got) sum += c;
      EXPECT_EQ(sum, length);
    }
  }
}

TEST(SpaceCode, FormulaAndStoreSize) {
  // L = 1000: L/8 = 125, rest 875. X = 125 + 875/2 gives 32.
  EXPECT_EQ(space_code(1000, 125 + 437), 31u);  // 64 * 437 / 875 = 31.96
  EXPECT_EQ(space_code(1000, 125 + 438), 32u);
  EXPECT_EQ(space_code(1000, 125), 0u);
  EXPECT_EQ(space_code(1000, 1000), 63u);  // 64 would not fit the field
  EXPECT_EQ(space_code(1, 1), 63u);
  // The store always holds the rank codes: at least X + 1014 bytes.
  for (uint32_t length : {1u, 7u, 1000u, 123457u, kMaxSymbolCount})
    for (uint64_t x = length / 8 + (length % 8 != 0); x <= uint64_t(length) + 8; x += 1 + length / 37) {
      uint32_t k = space_code(length, x);
      EXPECT_GE(uint64_t(rank_store_bytes(length, k)), std::min<uint64_t>(x, length) + 1014)
          << length << " " << x;
    }
}

// The golden compressed files carry the header, primary index and counts of
// their inputs: L is the input length and F its byte histogram.
TEST(GoldenFiles, HeaderIndexAndCountsMatchTheInputs) {
  int checked = 0;
  for (const testing::GoldenCase& c : testing::golden_cases()) {
    const std::string& name = c.name;
    SCOPED_TRACE(name);
    std::string input = testing::fixture_text(c.input);
    ASSERT_FALSE(input.empty());
    std::FILE* file = std::fopen(testing::fixture_path("golden/expected/" + name + ".sc").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ByteStream stream{&file};
    Header h;
    ASSERT_EQ(read_header(stream, h), HEADER_OK);
    EXPECT_EQ(h.symbol_count, input.size());
    RangeCoder rc;
    start_decoding(rc, stream);
    uint32_t length = static_cast<uint32_t>(h.symbol_count);
    EXPECT_LT(decode_primary_index(rc, length), length);
    uint32_t counts[256];
    ASSERT_EQ(decode_symbol_counts(rc, length, counts), COUNTS_OK);
    EXPECT_EQ(std::vector<uint32_t>(counts, counts + 256), histogram(input));
    std::fclose(file);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace scrimp
