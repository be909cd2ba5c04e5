// The reader that walks the compact text.
// A position is the bit offset at which a reader stands just before decoding
// a symbol T[i]; it stands for the rotation that begins with T[i + 1], and
// T[i] is its output symbol.
#pragma once
#include <cstdint>

#include "entropy/bit_io.h"
#include "entropy/huffman.h"
#include "text/compaction.h"

namespace scrimp {

struct CompactReader {
  BitReader bits;  // begin = start of the compact text
  const CompactText* text = nullptr;
  uint32_t block_hash = 0;   // h since the current block's start
  uint32_t block_index = 0;  // symbols decoded since the block's start
  uint8_t prev = 0;          // last symbol decoded in this block
  uint32_t block_end = 0;    // absolute bit position of the block's terminator
};

// A reader over the compact text (end bound: the stream plus 16 bytes of its
// slack). Call compact_seek before reading.
void compact_reader_init(CompactReader& r, const CompactText& text);
// Puts the reader at position p (taken modulo the text length once) with the
// context state a decoder running from the block's start has there.
void compact_seek(CompactReader& r, uint32_t p);
// compact_seek of kSeekLanes readers at once (each made by
// compact_reader_init), to positions[0..kSeekLanes): the same states, with
// the lanes' decoding overlapped.
constexpr uint32_t kSeekLanes = 4;
void compact_seek_lanes(CompactReader* r, const uint32_t* positions);
inline uint32_t compact_position(const CompactReader& r) { return uint32_t(bit_position(r.bits)); }

// Bit position of the terminator of the block starting at bit b.
inline uint32_t compact_block_end(const uint8_t* text, uint32_t b) {
  const uint8_t* p = text + b / 8;
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | p[i];
  for (int i = 8; i < 16; ++i) lo = (lo << 8) | p[i];
  if (lo != 0) return b + 64 + 63 - uint32_t(__builtin_ctzll(lo));
  return b + 63 - uint32_t(__builtin_ctzll(hi));  // every block has its terminator
}

inline uint32_t compact_block_end(const CompactText& text, uint32_t b) {
  return compact_block_end(text.buffer.data, b);
}

// Decodes the symbol at the reader's position and advances past it, moving
// to the next block (cyclically) at a block's end.
inline uint8_t compact_next(CompactReader& r) {
  if (compact_position(r) >= r.block_end) {
    uint32_t next = (compact_position(r) & ~uint32_t(kBlockBits - 1)) + kBlockBits;
    compact_seek(r, next);
  }
  uint32_t context = r.block_index == 0  ? kInitialContext
                     : r.block_index < 3 ? kOrder1Context + r.prev
                                         : (r.block_hash & 4095);
  uint8_t c = decode_symbol(r.bits, r.text->tables[context]);
  r.block_hash = r.block_hash * 32 + c;
  r.prev = c;
  ++r.block_index;
  return c;
}

// The 64 text bits from bit position p, first bit highest (inside the
// text's slack for any position inside the text).
inline uint64_t compact_bits_at(const uint8_t* text, uint32_t p) {
  const uint8_t* q = text + p / 8;
  uint64_t v;
  __builtin_memcpy(&v, q, 8);
  v = __builtin_bswap64(v);
  const uint32_t s = p % 8;
  return s ? (v << s) | (q[8] >> (8 - s)) : v;
}

inline uint64_t compact_bits_at(const CompactText& text, uint32_t p) {
  return compact_bits_at(text.buffer.data, p);
}

// Compares the next `count` symbols of two readers; returns the difference of
// the first pair that differs, or 0 when all agree. Both readers advance.
// Runs of one repeated symbol whose context the symbol leaves unchanged (a
// long run of zeros, for example) are skipped by matching their code bits
// instead of decoding them one by one: in that context every further copy of
// the same code decodes to the same symbol; inside the long runs recorded in
// compact_runs (compact_runs.h) whole blocks are jumped at once. `matched`,
// when given, receives the number of equal pairs before the first difference
// (count if none).
int32_t compare_readers(CompactReader& a, CompactReader& b, uint32_t count, uint32_t* matched = nullptr);

// Advances the reader past `count` symbols, skipping runs of a repeated
// symbol in the context it keeps (and jumping recorded long runs) as
// compare_readers does.
void compact_skip(CompactReader& r, uint32_t count);

// A reader's place and context state, small enough to keep per position:
// a reader resumed from it decodes exactly what the marked reader would.
struct ReaderMark {
  uint32_t position;
  uint32_t block_hash;
  uint32_t block_index;
  uint32_t prev;
};
inline ReaderMark compact_mark(const CompactReader& r) {
  return ReaderMark{compact_position(r), r.block_hash, r.block_index, r.prev};
}
// Puts a reader made by compact_reader_init where the mark was taken.
void compact_resume(CompactReader& r, const ReaderMark& m);

}  // namespace scrimp
