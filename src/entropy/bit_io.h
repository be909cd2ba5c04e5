// MSB-first bit strings stored as big-endian 32-bit words, so the memory
// image is the bit string read byte by byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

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
  uint32_t acc;  // valid bits are the low `count`, next bit highest
  uint32_t count;
};

inline uint32_t load_be32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void store_be32(uint8_t* p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

void bit_writer_init(BitWriter& w, uint8_t* begin, uint8_t* end);

// Appends the low n bits of value (1 <= n <= 31, value < 2^n). Whole words
// go out big-endian. Nothing is ever stored at or past `end`: once the
// writer has reached it further calls are ignored, and a word that would
// cross it is dropped with `cur` set to `end`.
inline void put_bits(BitWriter& w, uint32_t value, uint32_t n) {
  if (w.cur == w.end) return;
  uint32_t total = w.count + n;
  if (total <= 32) {
    // n <= 31, so the shift is defined; bits shifted out are stale ones.
    w.acc = (w.acc << n) | value;
    w.count = total;
    return;
  }
  // Here count >= 2, so 32 - count is 0..30 and the spill is 1..31 bits.
  uint32_t room = 32 - w.count;
  uint32_t spill = n - room;
  uint32_t word = (w.acc << room) | (value >> spill);
  if (w.end - w.cur >= 4) {
    store_be32(w.cur, word);
    w.cur += 4;
  } else {
    w.cur = w.end;
  }
  w.count = spill;
  w.acc = value;  // its high bits are stale and are shifted out later
}

// Writes pending bits as whole bytes, the last padded with zeros. Bytes at
// or past `end` are dropped. To read what has been written while the writer
// goes on, flush a copy of the writer record.
void flush_bits(BitWriter& w);

// Current bit position: 8 * (cur - begin) + count.
inline uint64_t bit_position(const BitWriter& w) { return 8 * uint64_t(w.cur - w.begin) + w.count; }

// Puts the reader at an absolute bit position of its buffer [begin, end).
void bit_reader_seek(BitReader& r, const uint8_t* begin, const uint8_t* end, uint64_t bit);
inline uint64_t bit_position(const BitReader& r) { return 8 * uint64_t(r.cur - r.begin) - r.count; }

// The big-endian word at the reader's next byte; bytes at or beyond `end`
// read as zero, and nothing at or beyond `end` is touched.
inline uint32_t reader_word(const BitReader& r) {
  ptrdiff_t avail = r.end - r.cur;
  if (avail >= 4) return load_be32(r.cur);
  uint32_t v = 0;
  for (ptrdiff_t i = 0; i < 4; ++i) v = (v << 8) | (i < avail ? r.cur[i] : 0u);
  return v;
}

// The reader's next byte, zero at or beyond `end`.
inline uint32_t reader_byte(const BitReader& r) { return r.cur < r.end ? *r.cur : 0u; }

// Tops the accumulator up to at least 25 valid bits when it holds 7 or fewer.
inline void refill_bits(BitReader& r) {
  if (r.count > 7) return;
  uint32_t word = reader_word(r);
  uint32_t bytes = (32 - r.count) >> 3;  // 4 when empty, else 3
  uint32_t bits = 8 * bytes;
  r.acc = uint32_t((uint64_t(r.acc) << bits) | (word >> (32 - bits)));
  r.cur += bytes;
  r.count += bits;
}

// Reads n bits (1 <= n <= 25), first bit highest.
inline uint32_t get_bits(BitReader& r, uint32_t n) {
  while (r.count < n) {  // count <= 24 here, so 8 more bits fit
    r.acc = (r.acc << 8) | reader_byte(r);
    ++r.cur;
    r.count += 8;
  }
  r.count -= n;
  return (r.acc >> r.count) & ((1u << n) - 1);
}

}  // namespace scrimp
