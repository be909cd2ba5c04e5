#include "compact/compact_source.h"

#include "compact/fast_model.h"

namespace scrimp {

void compact_reader_init(CompactReader& r, const uint8_t* text) {
  r.bits.begin = text;
  r.bits.end = text + compact_bit_length / 8 + 16;
  r.bits.cur = text;
  r.bits.acc = 0;
  r.bits.count = 0;
  r.block_hash = 0;
  r.block_index = 0;
  r.prev = 0;
  r.block_end = 0;
}

void compact_seek(CompactReader& r, uint32_t p) {
  if (p >= compact_bit_length) p -= compact_bit_length;
  uint32_t b = p & ~uint32_t(BLOCK_BITS - 1);
  r.block_end = compact_block_end(r.bits.begin, b);
  r.block_hash = 0;
  r.block_index = 0;
  r.prev = 0;
  if (p == r.block_end) {  // the next compact_next moves on to the following block
    bit_reader_seek(r.bits, r.bits.begin, r.bits.end, p);
    return;
  }
  // Decode from the block's start up to p with the whole block in one
  // 128-bit value: no refills. The codes lie inside the block, and bits past
  // a code never change how it decodes (prefix code), so the zeros shifted
  // in at the block's end are harmless. Same tables and rules as
  // decode_symbol. Positions are code boundaries; the bound on the loop only
  // guards a position that is not one.
  const uint8_t* q = r.bits.begin + b / 8;
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | q[i];
  for (int i = 8; i < 16; ++i) lo = (lo << 8) | q[i];
  const unsigned __int128 block = (static_cast<unsigned __int128>(hi) << 64) | lo;
  const uint32_t target = p - b, stop = r.block_end - b;
  uint32_t at = 0, k = 0, h = 0;
  uint8_t prev = 0;
  while (at < target && at < stop) {
    const DecodeTable& t = context_decode_tables[k == 0 ? INITIAL_CONTEXT : k < 3 ? ORDER1_CONTEXT + prev : (h & 4095)];
    const unsigned __int128 x = block << at;
    const uint32_t prefix = uint32_t(x >> 120);
    uint32_t len = t.prefix_length[prefix];
    uint8_t c;
    if (len <= 8) {
      c = t.symbols[((prefix >> (8 - len)) - t.first_code[len] + t.first_index[len]) & 255];
    } else {
      const uint32_t window = uint32_t(x >> 97);
      while (len < 31 && (window >> (31 - len)) < t.first_code[len]) ++len;
      c = t.symbols[((window >> (31 - len)) - t.first_code[len] + t.first_index[len]) & 255];
    }
    at += len;
    h = h * 32 + c;
    prev = c;
    ++k;
  }
  bit_reader_seek(r.bits, r.bits.begin, r.bits.end, b + at);
  r.block_hash = h;
  r.block_index = k;
  r.prev = prev;
}

void key_prefix_init(KeyPrefix& key, const uint8_t* text, uint32_t position) {
  key.position = position;
  compact_reader_init(key.tail, text);
  compact_seek(key.tail, position);
  compact_next(key.tail);  // the output symbol
  for (uint32_t j = 0; j < KeyPrefix::kSymbols; ++j) key.symbols[j] = compact_next(key.tail);
}

void CompactSource::init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) {
  init_fields(text_start, n, primary_cell, model);
}

int32_t CompactSource::compare(uint32_t a, uint32_t b) const {
  if (a == b) return 0;
  CompactReader ra, rb;
  compact_reader_init(ra, text);
  compact_reader_init(rb, text);
  compact_seek(ra, a);
  compact_seek(rb, b);
  compact_next(ra);  // the output symbols
  compact_next(rb);
  for (uint32_t i = 0; i < period; ++i) {
    int32_t x = compact_next(ra), y = compact_next(rb);
    if (x != y) return x - y;
  }
  return 0;  // equal rotations
}

int32_t CompactSource::compare_with(uint32_t a, const KeyPrefix& key) const {
  if (a == key.position) return 0;
  CompactReader ra;
  compact_reader_init(ra, text);
  compact_seek(ra, a);
  compact_next(ra);
  uint32_t first = period < KeyPrefix::kSymbols ? period : KeyPrefix::kSymbols;
  for (uint32_t j = 0; j < first; ++j) {
    int32_t x = compact_next(ra), y = key.symbols[j];
    if (x != y) return x - y;
  }
  if (period <= KeyPrefix::kSymbols) return 0;
  return compare_beyond_prefix(ra, key);
}

int32_t CompactSource::compare_beyond_prefix(CompactReader a, const KeyPrefix& key) const {
  CompactReader b = key.tail;
  for (uint32_t i = KeyPrefix::kSymbols; i < period; ++i) {
    int32_t x = compact_next(a), y = compact_next(b);
    if (x != y) return x - y;
  }
  return 0;
}

bool CompactSource::less(const uint32_t* a, const uint32_t* b) const {
  int32_t c = compare(*a, *b);
  if (c != 0) return c < 0;
  return *a < *b;  // equal rotations: by bit offset (false for a == b)
}

uint8_t CompactSource::out(uint32_t p) const {
  CompactReader r;
  compact_reader_init(r, text);
  compact_seek(r, p);
  return compact_next(r);
}

void CompactSource::emit(const uint32_t* run, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t p = run[i];
    uint8_t c = out(p);
    ++sink->symbol_counts[c];
    fast_model_encode(*sink, c);
    if (p == 0) *primary_out = emitted + i;
  }
  emitted += count;
}

bool CompactSource::same_symbol(const uint32_t* run, uint32_t count) const {
  if (primary_state != PRIMARY_DONE) return false;
  if (count < 2) return true;
  uint8_t first = out(run[0]);
  for (uint32_t i = 1; i < count; ++i)
    if (out(run[i]) != first) return false;
  return true;
}

}  // namespace scrimp
