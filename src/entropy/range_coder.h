// The binary arithmetic coder: a carry-less coder over a 64-bit interval with
// 12-bit probabilities (p/4096 is the probability that the bit is 1). A byte
// is shifted out whenever the top bytes of both bounds agree.
#pragma once
#include <cstdint>

#include "base/byte_stream.h"

namespace scrimp {

constexpr uint64_t kShiftThreshold = uint64_t(1) << 56;
constexpr uint32_t kHalf = 2048;

// Bytes a decoder reads past the end of a well-formed stream: its window
// holds the 8 bytes under the interval, and the encoder's flush leaves only
// the first of them in the file. A decoder that has read more than this past
// the end of its input is decoding a truncated or damaged stream; one that
// has read fewer, when its last bit is decoded, leaves bytes of the input
// that no encoder wrote.
constexpr uint64_t kDecoderReadAhead = 7;

struct RangeCoder {
  ByteStream* stream;
  uint64_t high;  // inclusive upper bound
  uint64_t low;   // inclusive lower bound
  uint64_t x;     // decoder only: the 8 coded bytes under the interval
};

inline uint64_t range_split(const RangeCoder& rc, uint32_t p) {
  return rc.low + ((rc.high - rc.low) >> 12) * p;
}

inline void start_encoding(RangeCoder& rc, ByteStream& stream) {
  rc.stream = &stream;
  rc.high = ~uint64_t(0);
  rc.low = 0;
  rc.x = 0;
}

// A 1 takes the lower part of the interval.
inline void encode_bit(RangeCoder& rc, int bit, uint32_t p) {
  uint64_t mid = range_split(rc, p);
  if (bit)
    rc.high = mid;
  else
    rc.low = mid + 1;
  while ((rc.high ^ rc.low) < kShiftThreshold) {
    write_byte(*rc.stream, static_cast<uint8_t>(rc.high >> 56));
    rc.high = (rc.high << 8) | 0xFF;
    rc.low <<= 8;
  }
}

// Writes the top byte of the upper bound: followed by zeros it lies inside
// the final interval.
inline void flush(RangeCoder& rc) { write_byte(*rc.stream, static_cast<uint8_t>(rc.high >> 56)); }

inline void start_decoding(RangeCoder& rc, ByteStream& stream) {
  rc.stream = &stream;
  rc.high = ~uint64_t(0);
  rc.low = 0;
  rc.x = 0;
  for (int i = 0; i < 8; ++i) rc.x = (rc.x << 8) | read_byte(stream);
}

inline int decode_bit(RangeCoder& rc, uint32_t p) {
  uint64_t mid = range_split(rc, p);
  int bit = rc.x <= mid;
  if (bit)
    rc.high = mid;
  else
    rc.low = mid + 1;
  while ((rc.high ^ rc.low) < kShiftThreshold) {
    rc.high = (rc.high << 8) | 0xFF;
    rc.low <<= 8;
    rc.x = (rc.x << 8) | read_byte(*rc.stream);
  }
  return bit;
}

}  // namespace scrimp
