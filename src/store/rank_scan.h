// Fast forward reading of the compact BWT store: a 64-bit bit buffer and a
// 12-bit lookup table that takes a whole run of rank-0 and rank-1 codes in
// one step. A run of such codes only emits the two front symbols and at most
// swaps them, so the table can describe it without knowing the state: how
// many codes, how many bits, how many of them emit the symbol that was in
// front when the run began, and whether the two end up swapped. A second
// table follows a single symbol c >= 2 through several codes of any rank by
// its place among the two front symbols, which is all that counting c needs.
//
// The results are those of decode_symbol and symbol_of code by code. The
// table is used only for a complete prefix code whose short entries agree
// with decode_symbol (checked when the table is built); for any other code
// `usable` is false and callers read code by code with decode_symbol.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entropy/huffman.h"
#include "store/rank_code.h"

namespace scrimp {

#define SCRIMP_HOT inline __attribute__((always_inline))

// Entry for the next 12 bits of the store, read from a code boundary:
//   bits 0..3    run: leading codes of rank 0 or 1 wholly inside the window
//   bits 4..7    their length in bits
//   bits 8..11   how many of them emit the front symbol of the run's start
//   bit 12       the run leaves the two front symbols swapped
//   bits 16..20  length of the first code when it has at most 12 bits, else 0
//   bits 24..31  the rank of that first code
//
// `track` serves following a symbol c >= 2 (counting it in a group, finding
// its occurrences). For such a c
// only its place among the front symbols matters: front, second or out
// (kFront, kSecond, kOut). Rank 0 emits the front symbol, rank 1 the second
// one and swaps them, and any other rank pushes the front symbol to second
// and the second one out; c comes back from out only through a code of rank
// c. Entry for the next 12 bits:
//   bits 0..3    codes wholly inside the window, stopping before a third
//                code of rank >= 2
//   bits 4..7    their length in bits
//   bits 8..25   for each starting place p (6 bits at 8 + 6p): the place
//                after the codes (2 bits) and how often c was emitted (4
//                bits), assuming no code of rank c among them
//   bits 32..39, 40..47   the ranks >= 2 among the codes, 0 for none
//   bits 48..52, 56..63   as bits 16..20 and 24..31 of `entry`
// (RankScanTable, with the rank code it belongs to: rank_code.h.)

constexpr uint32_t kFront = 0, kSecond = 1, kOut = 2;

// Builds code.scan from code.table and code.decode (called whenever those
// change).
void build_rank_scan_table(RankCode& code);

// MSB-first reader over [begin, end): the next bit is bit 63 of `buf`, which
// holds `count` valid bits (the bits below them are zero or the following
// bits of the store). Bytes at or beyond `end` read as zero.
struct ScanReader {
  const uint8_t* cur;  // next byte not yet wholly in buf
  const uint8_t* end;
  uint64_t buf;
  uint32_t count;
  const RankCode* code;  // the code the store is written in
};

SCRIMP_HOT uint64_t scan_load(const uint8_t* p, const uint8_t* end) {
  ptrdiff_t avail = end - p;
  if (avail >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
  }
  uint64_t v = 0;
  for (ptrdiff_t i = 0; i < 8; ++i) v = (v << 8) | (i < avail ? p[i] : 0u);
  return v;
}

// Tops the buffer up to 56..63 valid bits.
SCRIMP_HOT void scan_refill(ScanReader& r) {
  r.buf |= scan_load(r.cur, r.end) >> r.count;
  r.cur += (63 - r.count) >> 3;
  r.count |= 56;
}

inline void scan_seek(ScanReader& r, const RankCode& code, const uint8_t* begin, const uint8_t* end,
                      uint64_t bit) {
  r.code = &code;
  r.cur = begin + bit / 8;
  r.end = end;
  r.buf = 0;
  r.count = 0;
  scan_refill(r);
  uint32_t skip = uint32_t(bit % 8);
  r.buf <<= skip;
  r.count -= skip;
}

// Bit position of the next bit, from the start of the store.
inline uint64_t scan_bit_position(const ScanReader& r, const uint8_t* begin) {
  return 8 * uint64_t(r.cur - begin) - r.count;
}

// Reads one rank code whose table entry is e; the buffer holds >= 31 bits.
SCRIMP_HOT uint8_t scan_code(ScanReader& r, uint32_t e) {
  uint32_t len = (e >> 16) & 31;
  uint8_t rank;
  if (len) {
    rank = uint8_t(e >> 24);
  } else {
    // A code longer than 12 bits: the canonical search of decode_symbol.
    const DecodeTable& t = r.code->decode;
    uint32_t w = uint32_t(r.buf >> 33);
    len = 9;
    while (len < 31 && (w >> (31 - len)) < t.first_code[len]) ++len;
    rank = t.symbols[((w >> (31 - len)) - t.first_code[len] + t.first_index[len]) & 255];
  }
  r.buf <<= len;
  r.count -= len;
  return rank;
}

// Decodes rows row .. stop - 1, which lie in one group (the state s holds at
// row). Counting: returns the row of the `remaining`-th occurrence of c
// (remaining >= 1) if it lies below stop, else kNoScanRow with `remaining`
// reduced by the occurrences met. Not counting: only follows the state.
constexpr uint32_t kNoScanRow = 0xFFFFFFFFu;

template <bool kCount>
SCRIMP_HOT uint32_t scan_rows(ScanReader& r, RankState& s, uint32_t row, uint32_t stop, uint8_t c,
                              uint32_t& remaining) {
  const uint32_t* table = r.code->scan.entry;
  while (row < stop) {
    scan_refill(r);
    uint32_t e = table[r.buf >> (64 - kScanWindow)];
    uint32_t run = e & 15;
    if (run && stop - row >= run) {
      uint32_t front = (e >> 8) & 15;
      uint32_t hits = kCount ? front * (s.mtf0 == c) + (run - front) * (s.mtf1 == c) : 0;
      if (!kCount || hits < remaining) {
        uint32_t bits = (e >> 4) & 15;
        r.buf <<= bits;
        r.count -= bits;
        row += run;
        if (kCount) remaining -= hits;
        if (e & 0x1000) {
          uint8_t t = s.mtf0;
          s.mtf0 = s.mtf1;
          s.mtf1 = t;
        }
        if (row == stop) break;
        e = table[r.buf >> (64 - kScanWindow)];
      }
    }
    uint8_t symbol = symbol_of(s, scan_code(r, e));
    if (kCount && symbol == c && --remaining == 0) return row;
    ++row;
  }
  return kNoScanRow;
}

// c's place after one code of the given rank; returns 1 when the code
// emits c.
SCRIMP_HOT uint32_t place_step(uint32_t& place, uint8_t rank, uint8_t c) {
  if (rank == 0) return place == kFront;
  if (rank == 1) {
    uint32_t hit = place == kSecond;
    if (place != kOut) place ^= 1;
    return hit;
  }
  if (place != kOut) {
    ++place;
    return 0;
  }
  if (rank != c) return 0;
  place = kFront;
  return 1;
}

SCRIMP_HOT uint32_t group_start_place(const RankCode& code, uint8_t c) {
  return c == code.top ? kFront : c == code.second ? kSecond : kOut;
}

// Counting c (c >= 2) by its place over rows row .. stop - 1 of one group:
// returns the row of the `remaining`-th occurrence (remaining >= 1) if it
// lies below stop, else kNoScanRow with `remaining` reduced.
// Takes the codes of a `track` entry if they stay below stop, hold no code
// of rank c and do not reach the wanted occurrence.
SCRIMP_HOT bool place_take(ScanReader& r, uint64_t e, uint32_t& place, uint32_t& row, uint32_t stop,
                           uint8_t c, uint32_t& remaining) {
  uint32_t codes = uint32_t(e) & 15;
  if (!codes || stop - row < codes || uint8_t(e >> 32) == c || uint8_t(e >> 40) == c) return false;
  uint32_t after = uint32_t(e >> (8 + 6 * place)) & 63;
  if ((after >> 2) >= remaining) return false;
  uint32_t bits = (uint32_t(e) >> 4) & 15;
  r.buf <<= bits;
  r.count -= bits;
  row += codes;
  remaining -= after >> 2;
  place = after & 3;
  return true;
}

// Per refill (56 bits or more): up to two table entries (24 bits), then,
// unless the second was taken, one code read by itself (31 bits at most).
SCRIMP_HOT uint32_t place_scan(ScanReader& r, uint32_t& place, uint32_t row, uint32_t stop, uint8_t c,
                               uint32_t& remaining) {
  const uint64_t* table = r.code->scan.track;
  while (row < stop) {
    scan_refill(r);
    uint64_t e = table[r.buf >> (64 - kScanWindow)];
    if (place_take(r, e, place, row, stop, c, remaining)) {
      if (row == stop) break;
      e = table[r.buf >> (64 - kScanWindow)];
      if (place_take(r, e, place, row, stop, c, remaining)) continue;
    }
    if (place_step(place, scan_code(r, uint32_t(e >> 32)), c) && --remaining == 0) return row;
    ++row;
  }
  return kNoScanRow;
}

// Counting c (c >= 2) through one whole group: the reader, the rows of the
// group read so far, c's place and the occurrences met.
struct GroupCount {
  ScanReader r;
  uint32_t row;
  uint32_t place;
  uint32_t hits;
};

inline void group_count_start(GroupCount& g, const RankCode& code, uint8_t c) {
  g.row = 0;
  g.place = group_start_place(code, c);
  g.hits = 0;
}

// Takes the codes of a `track` entry if they stay inside the group and hold
// no code of rank c.
SCRIMP_HOT bool group_count_take(GroupCount& g, uint64_t e, uint8_t c) {
  uint32_t codes = uint32_t(e) & 15;
  if (!codes || kRankGroup - g.row < codes || uint8_t(e >> 32) == c || uint8_t(e >> 40) == c) return false;
  uint32_t bits = (uint32_t(e) >> 4) & 15;
  uint32_t after = uint32_t(e >> (8 + 6 * g.place)) & 63;
  g.r.buf <<= bits;
  g.r.count -= bits;
  g.row += codes;
  g.hits += after >> 2;
  g.place = after & 3;
  return true;
}

// One step: a refill, then up to three table entries (at most 36 bits, so
// every lookup sees 12 valid bits), or one code read by itself.
SCRIMP_HOT void group_count_step(GroupCount& g, uint8_t c) {
  const uint64_t* table = g.r.code->scan.track;
  scan_refill(g.r);
  uint64_t e = table[g.r.buf >> (64 - kScanWindow)];
  if (group_count_take(g, e, c)) {
    if (group_count_take(g, table[g.r.buf >> (64 - kScanWindow)], c))
      group_count_take(g, table[g.r.buf >> (64 - kScanWindow)], c);
    return;
  }
  g.hits += place_step(g.place, scan_code(g.r, uint32_t(e >> 32)), c);
  ++g.row;
}

}  // namespace scrimp
