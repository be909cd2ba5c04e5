// Canonical Huffman codes over 256 symbols with lengths up to 31, their
// encoder and decoder tables, and small routines on 256-entry count arrays.
#pragma once
#include <cstdint>

#include "entropy/bit_io.h"

namespace scrimp {

struct CodeTable {
  uint8_t length[256];  // 0 = the symbol has no code
  uint8_t code[256];    // right-aligned code value; longer codes are zeros + this byte
};

struct DecodeTable {
  uint8_t symbols[256];        // canonical order: length descending, then symbol descending
  uint8_t prefix_length[256];  // length (1..8) of the code an 8-bit prefix begins, or 9
  uint8_t first_code[32];      // smallest code value of each length
  uint8_t first_index[32];     // position in symbols of the first symbol of each length
};
static_assert(sizeof(CodeTable) == 512 && sizeof(DecodeTable) == 576);

// decode_symbol's short-code lookup folded into one entry per 8-bit prefix:
// (code length << 8) | symbol for a code of 1..8 bits, or kPrefixLongCode
// when the prefix begins a longer code. One load instead of three dependent
// ones, for the tables read in long chains (the compact text's contexts).
struct PrefixDecodeTable {
  uint16_t entries[256];
};
constexpr uint16_t kPrefixLongCode = 9 << 8;
static_assert(sizeof(PrefixDecodeTable) == 512);

// The prefix entries of a decode table: the same symbol and length as
// decode_symbol gives for every code of up to 8 bits.
void build_prefix_table(PrefixDecodeTable& prefix, const DecodeTable& table);

// A decode table laid out for the compact text's contexts: the prefix
// entries, and the canonical arrays for the longer codes.
struct ContextDecodeTable {
  PrefixDecodeTable prefix;
  uint8_t symbols[256];
  uint8_t first_code[32];
  uint8_t first_index[32];
};
static_assert(sizeof(ContextDecodeTable) == 832);
void build_context_table(ContextDecodeTable& context, const DecodeTable& table);

// The slow path of decode_symbol, for codes longer than 8 bits (either
// table layout: it reads symbols, first_code and first_index).
uint8_t decode_long_symbol(BitReader& r, const DecodeTable& t);
uint8_t decode_long_symbol(BitReader& r, const ContextDecodeTable& t);

// Reads one code and returns its symbol. Codes of up to 8 bits cost one
// lookup; longer ones take a 31-bit window and search `first_code`.
// Table indexes are masked, so a table built from any lengths (even ones
// that break the prefix property) never makes it read out of bounds.
inline uint8_t decode_symbol(BitReader& r, const DecodeTable& t) {
  refill_bits(r);
  uint32_t prefix = (r.acc >> (r.count - 8)) & 255;
  uint32_t len = t.prefix_length[prefix];
  if (len <= 8) {
    r.count -= len;
    return t.symbols[((prefix >> (8 - len)) - t.first_code[len] + t.first_index[len]) & 255];
  }
  return decode_long_symbol(r, t);
}

void shell_sort(uint32_t* keys, uint32_t n);
void order_by_length(const uint8_t* lengths, uint8_t* list, uint32_t n);
// Returns the number of coded symbols.
uint32_t build_code_lengths(CodeTable& table, const uint32_t* counts, uint32_t limit);
void assign_codes(CodeTable& table, const uint8_t* lengths, uint32_t n);
void build_decode_table(DecodeTable& table, const uint8_t* lengths, uint32_t n);

// decode_symbol through a context table's prefix entries.
inline uint8_t decode_symbol(BitReader& r, const ContextDecodeTable& t) {
  refill_bits(r);
  const uint32_t e = t.prefix.entries[(r.acc >> (r.count - 8)) & 255];
  const uint32_t len = e >> 8;
  if (len <= 8) {
    r.count -= len;
    return uint8_t(e);
  }
  return decode_long_symbol(r, t);
}
void scale_counts(uint32_t* counts, uint32_t limit);
uint64_t coded_bits(const uint8_t* lengths, const uint32_t* counts);

// The two most frequent symbols (the smaller value first among equal
// counts), for the rank transform and the symbol model.
void find_top_two(const uint32_t* counts, uint8_t& top_symbol, uint8_t& second_symbol);

}  // namespace scrimp
