// Hashed bit-history tables in 16-byte buckets. A bucket holds a check byte
// and the 15 node states of a 4-bit binary tree, so one lookup serves four
// bits of a symbol; a second lookup, keyed by the first four bits, serves the
// rest. The four candidate buckets of a lookup share one 64-byte line.
#pragma once
#include <cstdint>
#include <cstring>

namespace scrimp {

// The table: 2^k bytes, base aligned to 64 bytes so that a bucket's offset in
// the table and its address agree in their low six bits.
struct BucketTable {
  uint8_t* base;
  uint32_t mask;  // 2^k - 1
};

// One context's position in its table.
struct BucketCursor {
  uint8_t* cursor;  // the state byte of the current node
  uint32_t bits;    // bits of the symbol seen so far (held at 4 at the second lookup)
  uint32_t hash;    // the context hash, advanced at the second lookup
};

// Finds the bucket for `check` among the four at index, index^0x10,
// index^0x30, index^0x20; if none has it, the one with the smallest priority
// (root state, byte 1), earliest on ties, is cleared and claimed.
inline uint8_t* bucket_find(uint8_t* base, uint32_t index, uint8_t check) {
  uint8_t* b0 = base + index;
  uint8_t* b1 = base + (index ^ 0x10);
  uint8_t* b2 = base + (index ^ 0x30);
  uint8_t* b3 = base + (index ^ 0x20);
  if (b0[0] == check) return b0;
  if (b1[0] == check) return b1;
  if (b2[0] == check) return b2;
  if (b3[0] == check) return b3;
  uint8_t* best = b0;
  if (b1[1] < best[1]) best = b1;
  if (b2[1] < best[1]) best = b2;
  if (b3[1] < best[1]) best = b3;
  std::memset(best, 0, 16);
  best[0] = check;
  return best;
}

inline uint32_t bucket_first_index(uint32_t hash, uint32_t mask) {
  return ((hash << 7) | ((hash >> 18) & 0x30)) & mask;
}

inline uint32_t bucket_second_index(uint32_t hash, uint32_t mask) {
  return ((hash << 7) | 0x40 | ((hash >> 18) & 0x30)) & mask;
}

// Lookup for the first four bits of a symbol.
inline void bucket_select(const BucketTable& t, BucketCursor& c, uint32_t hash) {
  c.cursor = bucket_find(t.base, bucket_first_index(hash, t.mask), uint8_t(hash >> 24)) + 1;
  c.bits = 0;
  c.hash = hash;
}

// With three bits seen, the line of the second lookup is one of two: both are
// fetched a bit ahead.
inline void bucket_prefetch_second(const BucketTable& t, const BucketCursor& c) {
  for (uint32_t y = 0; y < 2; ++y) {
    uint32_t d = uint32_t(c.cursor + ((y + 1) << 3) - t.base) & 31;
    __builtin_prefetch(t.base + bucket_second_index(c.hash + d * 0x1000001u, t.mask));
  }
}

// Moves to the next node after bit y; after the fourth bit the second
// lookup, keyed by the low five bits of the cursor's table offset (which hold
// the four bits just seen), replaces the bucket.
inline void bucket_advance(const BucketTable& t, BucketCursor& c, int y) {
  uint32_t bits = c.bits;
  c.bits = bits + 1;
  if (bits == 3) {
    uint32_t d = uint32_t(c.cursor + ((y + 1) << 3) - t.base) & 31;
    uint32_t hash = c.hash + d * 0x1000001u;
    c.hash = hash;
    c.cursor = bucket_find(t.base, bucket_second_index(hash, t.mask), uint8_t(hash >> 24)) + 1;
    c.bits = 4;
    return;
  }
  if (bits == 7) return;  // the symbol is complete; the next one selects afresh
  c.cursor += (y + 1) << (bits & 3);
}

}  // namespace scrimp
