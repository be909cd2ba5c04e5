#include "compact/rank_scan.h"

namespace scrimp {

RankScanTable rank_scan_table;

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
void reference_decode(uint32_t window, uint8_t& symbol, uint32_t& bits) {
  uint8_t bytes[8] = {uint8_t(window >> (kScanWindow - 8)), uint8_t(window << (16 - kScanWindow)),
                      0, 0, 0, 0, 0, 0};
  BitReader reader;
  bit_reader_seek(reader, bytes, bytes + sizeof bytes, 0);
  symbol = decode_symbol(reader, rank_decode_table);
  bits = uint32_t(bit_position(reader));
}

}  // namespace

void build_rank_scan_table() {
  RankScanTable& t = rank_scan_table;
  t.usable = false;
  if (!complete_code(rank_code_table.length)) return;
  // First code of every window: (length << 8) | rank, or 0 when it is longer.
  uint16_t first[kWindowValues] = {};
  for (uint32_t r = 0; r < 256; ++r) {
    uint32_t len = rank_code_table.length[r];
    if (len == 0 || len > kScanWindow) continue;
    uint32_t code = rank_code_table.code[r];
    if (code >> len) return;  // not an len-bit code value
    uint32_t lo = code << (kScanWindow - len);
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
    reference_decode(w0, symbol, bits);
    const bool shared = bits <= 8;
    for (uint32_t w = w0; w < w0 + kPrefixWindows; ++w) {
      if (w != w0 && !shared) reference_decode(w, symbol, bits);
      uint32_t len = first[w] >> 8;
      if (len ? bits != len || symbol != (first[w] & 255) : bits <= kScanWindow) return;
    }
  }
  for (uint32_t w = 0; w < kWindowValues; ++w) {
    uint32_t pos = 0, run = 0, front = 0;
    bool swapped = false;
    for (;;) {
      uint32_t f = first[(w << pos) & kWindowMask];
      uint32_t len = f >> 8;
      uint32_t rank = f & 255;
      if (len == 0 || len > kScanWindow - pos || rank > 1) break;
      // Rank 0 emits the front symbol, rank 1 the other one and swaps them.
      if ((rank == 0) != swapped) ++front;
      if (rank == 1) swapped = !swapped;
      ++run;
      pos += len;
    }
    t.entry[w] = run | pos << 4 | front << 8 | uint32_t(swapped) << 12 |
                 uint32_t(first[w] >> 8) << 16 | uint32_t(first[w] & 255) << 24;
  }
  for (uint32_t w = 0; w < kWindowValues; ++w) {
    uint32_t pos = 0, codes = 0, literals = 0;
    uint32_t literal[2] = {0, 0};
    uint32_t place[3] = {kFront, kSecond, kOut};
    uint32_t hits[3] = {0, 0, 0};
    for (;;) {
      uint32_t f = first[(w << pos) & kWindowMask];
      uint32_t len = f >> 8;
      uint32_t rank = f & 255;
      if (len == 0 || len > kScanWindow - pos) break;
      if (rank >= 2) {
        if (literals == 2) break;
        literal[literals++] = rank;
      }
      for (uint32_t p = 0; p < 3; ++p) {
        uint32_t& at = place[p];
        if (rank == 0) {
          hits[p] += at == kFront;
        } else if (rank == 1) {
          hits[p] += at == kSecond;
          if (at != kOut) at ^= 1;
        } else if (at != kOut) {
          ++at;  // a code of rank c is never taken here
        }
      }
      ++codes;
      pos += len;
    }
    uint64_t e = codes | pos << 4;
    for (uint32_t p = 0; p < 3; ++p) e |= uint64_t(place[p] | hits[p] << 2) << (8 + 6 * p);
    e |= uint64_t(literal[0]) << 32 | uint64_t(literal[1]) << 40;
    e |= uint64_t(t.entry[w] & 0xFFFF0000u) << 32;
    t.track[w] = e;
  }
  t.usable = true;
}

}  // namespace scrimp
