#include "entropy/range_coder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

namespace scrimp {
namespace {

// A scratch file with a ByteStream over it.
struct CoderFile : ::testing::Test {
  std::FILE* file = nullptr;
  ByteStream stream{&file};
  void SetUp() override {
    file = std::tmpfile();
    ASSERT_NE(file, nullptr);
  }
  void TearDown() override {
    if (file) std::fclose(file);
  }
  std::vector<uint8_t> contents() {
    std::fflush(file);
    std::rewind(file);
    std::vector<uint8_t> bytes;
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::rewind(file);
    return bytes;
  }
};

void expect_invariant(const RangeCoder& rc) {
  ASSERT_LE(rc.low, rc.high);
  ASSERT_GE(rc.high ^ rc.low, kShiftThreshold);
}

struct Coded {
  std::vector<int> bits;
  std::vector<uint32_t> probs;
};

// Bits drawn from their own probabilities, with the extreme cases the coder
// must survive (a 1 at p = 0, a 0 at p = 4095) sprinkled in.
Coded random_bits(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Coded c;
  for (size_t i = 0; i < n; ++i) {
    uint32_t p;
    int bit;
    switch (rng() % 16) {
      case 0:
        p = 0;
        bit = 1;
        break;
      case 1:
        p = 4095;
        bit = 0;
        break;
      case 2:
        p = 0;
        bit = 0;
        break;
      case 3:
        p = 4095;
        bit = 1;
        break;
      default:
        p = rng() % 4096;
        bit = (rng() % 4096) < p;
    }
    c.bits.push_back(bit);
    c.probs.push_back(p);
  }
  return c;
}

TEST_F(CoderFile, NoBitsAndFlushWritesOneByteFF) {
  RangeCoder rc;
  start_encoding(rc, stream);
  flush(rc);
  EXPECT_EQ(contents(), std::vector<uint8_t>{0xFF});
}

// The flushed byte followed by zeros lies in the final interval; the file's
// end supplies those zeros. The decoder reads exactly 7 bytes past the flush
// byte (the rest of its 8-byte window) and never further, so whatever follows
// those 7 bytes cannot change a decoded bit. (Non-zero bytes inside the 7 may
// change the last bits: a stream must end the file or be followed by zeros.)
TEST_F(CoderFile, RandomBitsRoundTripWhateverFollowsTheWindow) {
  for (int trailing : {-1, 0, 1, 64}) {  // -1: the stream ends the file
    SCOPED_TRACE(trailing);
    std::fclose(file);
    file = std::tmpfile();
    stream.past_end = 0;
    Coded c = random_bits(200000, 17 + trailing);
    RangeCoder enc;
    start_encoding(enc, stream);
    for (size_t i = 0; i < c.bits.size(); ++i) {
      encode_bit(enc, c.bits[i], c.probs[i]);
      if (i % 997 == 0) expect_invariant(enc);
    }
    flush(enc);
    long stream_length = std::ftell(file);
    if (trailing >= 0) {
      for (int i = 0; i < 7; ++i) write_byte(stream, 0);
      std::mt19937 rng(trailing);
      for (int i = 0; i < trailing; ++i) write_byte(stream, static_cast<uint8_t>(rng() | 1));
    }
    contents();

    RangeCoder dec;
    start_decoding(dec, stream);
    for (size_t i = 0; i < c.bits.size(); ++i) {
      ASSERT_EQ(decode_bit(dec, c.probs[i]), c.bits[i]) << "bit " << i;
      ASSERT_LE(dec.low, dec.x);
      ASSERT_LE(dec.x, dec.high);
    }
    if (trailing >= 0) {
      EXPECT_EQ(std::ftell(file), stream_length + 7);
      EXPECT_EQ(stream.past_end, 0u);
    } else {
      EXPECT_EQ(stream.past_end, 7u);
    }
  }
}

// Streams shorter than the decoder's 8-byte window: the missing bytes read as 0.
TEST_F(CoderFile, ShortStreamsDecode) {
  for (size_t n : {1, 3, 9, 20}) {
    std::fclose(file);
    file = std::tmpfile();
    Coded c = random_bits(n, 5 + static_cast<uint32_t>(n));
    RangeCoder enc;
    start_encoding(enc, stream);
    for (size_t i = 0; i < n; ++i) encode_bit(enc, c.bits[i], c.probs[i]);
    flush(enc);
    contents();
    RangeCoder dec;
    start_decoding(dec, stream);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(decode_bit(dec, c.probs[i]), c.bits[i]) << n << ":" << i;
  }
}

TEST_F(CoderFile, EvenBitsCostOneBytePerEightBits) {
  constexpr int kBits = 80000;
  std::mt19937 rng(3);
  RangeCoder enc;
  start_encoding(enc, stream);
  for (int i = 0; i < kBits; ++i) encode_bit(enc, rng() & 1, kHalf);
  flush(enc);
  size_t size = contents().size();
  EXPECT_GE(size, kBits / 8);
  EXPECT_LE(size, kBits / 8 + 9);
}

// Long runs against the odds narrow the interval below 4096, where the split
// no longer depends on p; the coder must still round-trip.
TEST_F(CoderFile, NarrowIntervalsRoundTrip) {
  std::vector<int> bits;
  std::vector<uint32_t> probs;
  for (int run = 0; run < 200; ++run)
    for (int i = 0; i < 40; ++i) {
      bits.push_back(run & 1);
      probs.push_back(run & 1 ? 0 : 4095);
    }
  RangeCoder enc;
  start_encoding(enc, stream);
  for (size_t i = 0; i < bits.size(); ++i) {
    encode_bit(enc, bits[i], probs[i]);
    expect_invariant(enc);
  }
  flush(enc);
  contents();
  RangeCoder dec;
  start_decoding(dec, stream);
  for (size_t i = 0; i < bits.size(); ++i) ASSERT_EQ(decode_bit(dec, probs[i]), bits[i]) << i;
}

TEST(RangeSplit, ShiftsBeforeMultiplying) {
  RangeCoder rc{nullptr, ~uint64_t(0), 0, 0};
  EXPECT_EQ(range_split(rc, 2048), ((~uint64_t(0)) >> 12) << 11);
  EXPECT_EQ(range_split(rc, 0), 0u);
  rc.low = 100;
  rc.high = 100 + 4095;  // narrower than 4096: every p splits at low
  EXPECT_EQ(range_split(rc, 4095), 100u);
}

}  // namespace
}  // namespace scrimp
