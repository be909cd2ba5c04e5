/*
 * Starts and drains the writer that put_bits fills, and positions a reader for get_bits even in
 * mid-byte.
 */
#include "entropy/bit_io.h"

namespace scrimp {

void bit_writer_init(BitWriter& w, uint8_t* begin, uint8_t* end) {
  w.begin = begin;
  w.end = end;
  w.cur = begin;
  w.acc = 0;
  w.count = 0;
}

void flush_bits(BitWriter& w) {
  while (w.count > 0) {
    uint8_t byte;
    if (w.count > 7) {
      w.count -= 8;
      byte = static_cast<uint8_t>(w.acc >> w.count);
    } else {
      // Left-aligns the last 1 to 7 bits: pending 101 becomes 0xA0.
      byte = static_cast<uint8_t>(w.acc << (8 - w.count));
      w.count = 0;
    }
    if (w.cur < w.end) *w.cur++ = byte;
  }
}

void bit_reader_seek(BitReader& r, const uint8_t* begin, const uint8_t* end, uint64_t bit) {
  r.begin = begin;
  r.end = end;
  r.cur = begin + bit / 8;
  r.acc = 0;
  r.count = 0;
  uint32_t offset = static_cast<uint32_t>(bit % 8);
  if (offset) {
    // Bit 13 leaves 3 unread bits of byte 1; the consumed 5 stay above them, masked off on
    // reading.
    r.acc = reader_byte(r);
    r.count = 8 - offset;
    ++r.cur;
  }
}

}  // namespace scrimp
