#include "store/rank_scan.h"

#include <cstring>

namespace scrimp {

namespace {

constexpr uint32_t kWindowValues = 1u << kScanWindow;
constexpr uint32_t kWindowMask = kWindowValues - 1;

// True when the lengths fill the code tree exactly (Kraft sum 1): then every
// bit string parses into codes in one way only, whichever decoder reads it.
bool complete_code(const uint8_t* lengths) {
  uint64_t sum = 0;
  for (uint32_t r = 0; r < 256; ++r) {
    if (lengths[r] > 31) return false;
    if (lengths[r]) sum += uint64_t(1) << (31 - lengths[r]);
  }
  return sum == uint64_t(1) << 31;
}

// What decode_symbol reads from a window followed by zero bits: the symbol
// and the number of bits it takes.
void reference_decode(const DecodeTable& decode, uint32_t window, uint8_t& symbol, uint32_t& bits) {
  uint8_t bytes[8] = {
      uint8_t(window >> (kScanWindow - 8)), uint8_t(window << (16 - kScanWindow)), 0, 0, 0, 0, 0, 0};
  BitReader reader;
  bit_reader_seek(reader, bytes, bytes + sizeof bytes, 0);
  symbol = decode_symbol(reader, decode);
  bits = uint32_t(bit_position(reader));
}

// The entries of every window, from those of its tails: the codes that
// follow a window's first code lie in its last k bits (k = 12 minus that
// code's length), and read from there as from a window of k bits. Tails are
// indexed (1 << k) + their value, so that every k-bit value has its slot;
// a tail of k bits holds the codes wholly inside it.

// A tail's first code: (length << 8) | rank, or 0 when none fits in it.
inline uint32_t tail_first(const uint16_t* first, uint32_t k, uint32_t v) {
  uint32_t f = first[(v << (kScanWindow - k)) & kWindowMask];
  return (f >> 8) && (f >> 8) <= k ? f : 0;
}

void build_entries(RankScanTable& t, RankScanScratch& scratch, const uint16_t* first,
                   const uint8_t* lengths) {
  // run: a tail read from a state that is not swapped, packed as in `entry`
  // (bits 0..12). A leading code of rank 1 swaps the state for the rest,
  // which then emits the front symbol wherever it emitted the other one.
  //
  // track: a tail read after `seen` codes of rank >= 2 (0, 1 or 2), packed
  // as bits 0..47 of `track`; a third such code ends the entry. A tail after
  // such a code is at most 12 bits less the shortest of them long: only
  // tails that short are needed with seen 1 or 2.
  //
  // Both in one pass over the tails, shortest first, which reads each
  // tail's first code once; the whole windows (k = 12) go straight into
  // the table.
  uint32_t shortest = kScanWindow + 1;
  for (uint32_t r = 2; r < 256; ++r)
    if (lengths[r] && lengths[r] < shortest) shortest = lengths[r];
  const uint32_t after_literal = shortest <= kScanWindow ? kScanWindow - shortest : 0;
  // A tail is read only as the rest of a window or of a longer tail after
  // one code: tails longer than 12 bits less the shortest code are never
  // read, and are not built.
  uint32_t shortest_code = kScanWindow;
  for (uint32_t r = 0; r < 256; ++r)
    if (lengths[r] && lengths[r] < shortest_code) shortest_code = lengths[r];
  const uint32_t longest_rest = kScanWindow - shortest_code;
  constexpr uint64_t kNoCodes = uint64_t(kFront | kSecond << 6 | kOut << 12) << 8;
  uint32_t* run = scratch.run;
  uint64_t(*track)[kScanTails] = scratch.track;
  run[1] = 0;
  for (uint32_t seen = 0; seen < 3; ++seen) track[seen][1] = kNoCodes;
  for (uint32_t k = 1; k <= kScanWindow; ++k) {
    if (k > longest_rest && k < kScanWindow) continue;
    const uint32_t seen_end = k <= after_literal ? 3 : 1;
    for (uint32_t v = 0; v < (1u << k); ++v) {
      uint32_t f = tail_first(first, k, v);
      uint32_t len = f >> 8, rank = f & 255;
      uint32_t rest_k = k - len;
      uint32_t tail = (1u << rest_k) + (v & ((1u << rest_k) - 1));

      uint32_t e = 0;
      if (len && rank <= 1) {
        uint32_t rest = run[tail];
        uint32_t codes = rest & 15, bits = (rest >> 4) & 15, front = (rest >> 8) & 15;
        uint32_t swapped = (rest >> 12) & 1;
        if (rank == 0) {
          front += 1;
        } else {
          front = codes - front;
          swapped ^= 1;
        }
        e = (codes + 1) | (bits + len) << 4 | front << 8 | swapped << 12;
      }

      uint64_t te[3];
      for (uint32_t seen = 0; seen < seen_end; ++seen) {
        uint64_t x = kNoCodes;
        const bool literal = rank >= 2;
        if (len && !(literal && seen == 2)) {
          uint64_t rest = track[seen + literal][tail];
          x = ((rest & 15) + 1) | (((rest >> 4) & 15) + len) << 4;
          // The place fields of the three starts after this code: rank 0
          // emits c from the front and keeps every place; rank 1 emits it
          // from second and swaps front and second; a rank >= 2 (never c
          // here) moves front to second and second out. Hits stay below 16.
          const uint64_t after = (rest >> 8) & 0x3FFFF;
          const uint64_t at_front = after & 63, at_second = (after >> 6) & 63, at_out = after >> 12;
          uint64_t places;
          if (rank == 0)
            places = after + (1u << 2);
          else if (rank == 1)
            places = at_second | (at_front + (1u << 2)) << 6 | at_out << 12;
          else
            places = at_second | at_out << 6 | at_out << 12;
          x |= places << 8;
          uint64_t literals = (rest >> 32) & 0xFFFF;
          x |= (literal ? rank | (literals & 255) << 8 : literals) << 32;
        }
        te[seen] = x;
      }

      if (k < kScanWindow) {
        run[(1u << k) + v] = e;
        for (uint32_t seen = 0; seen < seen_end; ++seen) track[seen][(1u << k) + v] = te[seen];
      } else {
        const uint32_t code = uint32_t(first[v] >> 8) << 16 | uint32_t(first[v] & 255) << 24;
        t.entry[v] = e | code;
        t.track[v] = te[0] | uint64_t(code) << 32;
      }
    }
  }
}

}  // namespace

void build_rank_scan_table(RankCode& code) {
  RankScanTable& t = code.scan;
  const CodeTable& rank_code_table = code.table;
  t.usable = false;
  if (!complete_code(rank_code_table.length)) return;
  // First code of every window: (length << 8) | rank, or 0 when it is longer.
  uint16_t first[kWindowValues] = {};  // 8 KB
  for (uint32_t r = 0; r < 256; ++r) {
    uint32_t len = rank_code_table.length[r];
    if (len == 0 || len > kScanWindow) continue;
    uint32_t value = rank_code_table.code[r];
    if (value >> len) return;  // not an len-bit code value
    uint32_t lo = value << (kScanWindow - len);
    for (uint32_t w = lo; w < lo + (1u << (kScanWindow - len)); ++w) {
      if (first[w]) return;  // two codes share a prefix
      first[w] = uint16_t(len << 8 | r);
    }
  }
  // decode_symbol takes a code of at most 8 bits from the window's first 8
  // bits alone (prefix_length): one decode per 8-bit prefix then stands
  // for all the windows that begin with it; a longer code is decoded window
  // by window.
  constexpr uint32_t kPrefixWindows = 1u << (kScanWindow - 8);
  for (uint32_t prefix = 0; prefix < 256; ++prefix) {
    uint8_t symbol;
    uint32_t bits;
    const uint32_t w0 = prefix * kPrefixWindows;
    reference_decode(code.decode, w0, symbol, bits);
    const bool shared = bits <= 8;
    for (uint32_t w = w0; w < w0 + kPrefixWindows; ++w) {
      if (w != w0 && !shared) reference_decode(code.decode, w, symbol, bits);
      uint32_t len = first[w] >> 8;
      if (len ? bits != len || symbol != (first[w] & 255) : bits <= kScanWindow) return;
    }
  }
  build_entries(t, code.scan_scratch, first, rank_code_table.length);
  t.usable = true;
}

}  // namespace scrimp
