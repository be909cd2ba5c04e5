// MSB-first bit strings stored as big-endian 32-bit words, so the memory
// image is the bit string read byte by byte.
#pragma once
#include <cstdint>

namespace scrimp {

struct BitWriter {
  uint8_t* begin;
  uint8_t* end;    // one past the last byte that may be written
  uint8_t* cur;    // next byte to be written
  uint32_t acc;    // pending bits at the low end, oldest highest
  uint32_t count;  // pending bits in acc (0..32)
};

struct BitReader {
  const uint8_t* begin;
  const uint8_t* end;  // bytes at or beyond it read as zero
  const uint8_t* cur;
  uint32_t acc;    // valid bits are the low `count`, next bit highest
  uint32_t count;
};

void bit_writer_init(BitWriter& w, uint8_t* begin, uint8_t* end);
// Appends the low n bits of value (1 <= n <= 31, value < 2^n).
void put_bits(BitWriter& w, uint32_t value, uint32_t n);
// Writes pending bits as whole bytes, the last padded with zeros.
void flush_bits(BitWriter& w);
// Current bit position: 8 * (cur - begin) + count.
inline uint64_t bit_position(const BitWriter& w) { return 8 * uint64_t(w.cur - w.begin) + w.count; }

// Puts the reader at an absolute bit position of its buffer.
void bit_reader_seek(BitReader& r, const uint8_t* begin, const uint8_t* end, uint64_t bit);
inline uint64_t bit_position(const BitReader& r) { return 8 * uint64_t(r.cur - r.begin) - r.count; }

}  // namespace scrimp
